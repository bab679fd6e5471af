# Misuse that mypy --strict must refuse (test_typing.py counts the errors).
import veldan

e = veldan.Engine(lambda x: 0.0)
e.migrad(maxcalls="many")  # error: not an int
r: int = e.hesse()  # error: a Result
name: int = e.param("a").name  # error: a str
e.define("a", "1.0")  # error: not a float

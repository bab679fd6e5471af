"""Check that every link and every resource inside a built HTML site
resolves: each href and src that points inside the site names a file that
exists and, with a #fragment, an element of that id in it.  Resources the
pages load (src, stylesheets, and what the stylesheets load) must come from
the site itself, so that it works offline; links to other sites are not
followed.

    checklinks.py HTMLDIR      exit 0 when all resolve, 1 with a list otherwise
"""

import html.parser
import pathlib
import re
import sys
import urllib.parse


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.refs = []  # (attribute, value, tag, rel)
        self.ids = set()

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for key in ("id", "name"):
            if a.get(key):
                self.ids.add(a[key])
        for key in ("href", "src"):
            if a.get(key) is not None:
                self.refs.append((key, a[key], tag, a.get("rel") or ""))


def parse(path, cache):
    if path not in cache:
        p = Page()
        p.feed(path.read_text(encoding="utf-8", errors="replace"))
        cache[path] = p
    return cache[path]


def check(root):
    root = root.resolve()
    cache = {}
    bad = []
    pages = sorted(root.rglob("*.html"))
    for page in pages:
        for key, value, tag, rel in parse(page, cache).refs:
            url = urllib.parse.urlsplit(value)
            if url.scheme in ("data", "mailto", "javascript"):
                continue
            external = bool(url.scheme or url.netloc)
            if external:
                # A page may link elsewhere; it may not load anything from there.
                if key == "src" or (tag == "link" and "stylesheet" in rel):
                    bad.append(f"{page.relative_to(root)}: loads {value} from outside the site")
                continue
            target = page if not url.path else (page.parent / urllib.parse.unquote(url.path))
            target = target.resolve()
            if target.is_dir():
                target = target / "index.html"
            if root not in target.parents and target != root:
                bad.append(f"{page.relative_to(root)}: {value} points outside the site")
                continue
            if not target.exists():
                bad.append(f"{page.relative_to(root)}: {value} does not exist")
                continue
            frag = urllib.parse.unquote(url.fragment)
            if frag and target.suffix == ".html" and frag not in parse(target, cache).ids:
                bad.append(f"{page.relative_to(root)}: {value}: no element with id {frag!r}")
    # What stylesheets load: url(...) and @import, relative to the sheet.
    for sheet in sorted(root.rglob("*.css")):
        text = sheet.read_text(encoding="utf-8", errors="replace")
        for m in CSS_URL.finditer(text):
            value = (m.group(1) or m.group(2) or m.group(3)).strip().strip("'\"")
            url = urllib.parse.urlsplit(value)
            if url.scheme == "data":
                continue
            where = sheet.relative_to(root)
            if url.scheme or url.netloc or url.path.startswith("/"):
                bad.append(f"{where}: loads {value} from outside the site")
                continue
            target = (sheet.parent / urllib.parse.unquote(url.path)).resolve()
            if root not in target.parents or not target.exists():
                bad.append(f"{where}: {value} does not exist in the site")
    return pages, bad


CSS_URL = re.compile(r"url\(\s*([^)]*?)\s*\)|@import\s+\"([^\"]+)\"|@import\s+'([^']+)'")


def main(argv):
    root = pathlib.Path(argv[1])
    pages, bad = check(root)
    if not pages:
        print(f"checklinks: no pages in {root}", file=sys.stderr)
        return 1
    for b in bad:
        print(b, file=sys.stderr)
    print(f"checklinks: {len(pages)} pages, {len(bad)} broken links or resources")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

// Numbered output units and fixed-format fields: the engine's stand-in for
// formatted I/O on Fortran-style units.
//
// A line is built in a fixed buffer from fields (`Line`), then written to a
// unit with its newline.  Fields print exactly what gfortran prints for the
// same edit descriptor and value.
#pragma once

#include <cstdio>
#include <string_view>

namespace veldan {

// ---------------------------------------------------------------------------
// Fixed-format fields.  Each writes exactly w characters to dst (no NUL).
// A value that does not fit its field prints as w asterisks.  w < 1 writes
// nothing; d < 0 is treated as 0.
void fmti(char *dst, int w, long long v);         // Iw
void fmtf(char *dst, int w, int d, double v);     // Fw.d
void fmte(char *dst, int w, int d, double v);     // Ew.d
void fmtg(char *dst, int w, int d, double v);     // Gw.d
void fmta(char *dst, int w, std::string_view s);  // Aw (right-aligned when shorter)

// Longest line a Line can hold; further fields are dropped, never written
// past the buffer.
constexpr int linemax = 1024;

// One output line under construction.  Fields append in order; the first
// character is the carriage-control column and is written unchanged.
struct Line {
    char buf[linemax];
    int len = 0;

    Line &a(std::string_view s);         // text at its own length
    Line &a(std::string_view s, int w);  // Aw
    Line &i(long long v, int w);         // Iw
    Line &f(double v, int w, int d);     // Fw.d
    Line &e(double v, int w, int d);     // Ew.d
    Line &g(double v, int w, int d);     // Gw.d
    Line &x(int n);                      // nX
    std::string_view view() const { return {buf, static_cast<size_t>(len)}; }

  private:
    char *room(int w);  // space for w more characters, or nullptr
};

// ---------------------------------------------------------------------------
// Numbered units.  Units 0..maxunit.  By default unit 5 is standard input,
// 6 standard output and 0 standard error; any other unit is unconnected until
// connected, and writing to an unconnected unit connects it to "fort.N" in
// the current directory.
constexpr int maxunit = 99;

// Status codes of the unit routines.
enum : int {
    unit_ok = 0,
    unit_badnum = 1,   // unit number outside 0..maxunit
    unit_badarg = 2,   // null path or FILE *, bad mode
    unit_noopen = 3,   // the file could not be opened (or already exists)
    unit_ioerr = 4,    // a read or write failed, or the unit is read-only
    unit_eof = 5,      // end of file on reading
    unit_notconn = 6,  // the unit is not connected
};

// The connections of one engine's units.  Each thread starts with a table of
// its own; an engine made by vdenew has another, made current with it.
struct UnitTable;
UnitTable *vdtnew();        // a table as a new program has it; nullptr when out of memory
void vdtdel(UnitTable *t);  // close the files opened through it and free it
void vdtuse(UnitTable *t);  // the thread's current table; nullptr: the thread's own

// Write one line (its newline added).  Returns unit_ok or an error status.
int vdputl(int unit, std::string_view line);
inline int vdputl(int unit, const Line &l) {
    return vdputl(unit, l.view());
}

// Is the unit connected?  When it is and the file has a name, the name is
// copied to name (blank-padded to namelen, no NUL) and *named is set true.
// name may be null when only the answer is wanted.
bool vdinqu(int unit, char *name, int namelen, bool *named);

// Connect the unit to a new file; fails if the file exists already, so that
// no user file is ever overwritten.  The name is taken up to its last
// non-blank character.
int vdopnw(int unit, std::string_view name);

// Rewind the unit's file.
int vdrwnd(int unit);

// Push the unit's buffered output to its file: a full device or a lost file
// shows here, not when the lines were handed over.  Returns unit_ok,
// unit_badnum, unit_notconn or unit_ioerr.
int vdflsh(int unit);

// A unit's connection as the current table holds it: the stream, whether
// the engine opened it, and its name.
constexpr int unitnamemax = 1024;  // longest file name a unit remembers
struct Unitconn {
    FILE *fp = nullptr;
    bool owned = false;  // opened by the engine, so closed by it
    bool named = false;  // name[] holds the file's name
    char name[unitnamemax + 1] = {};
};

// The current table's entry for a unit (5, 6 and 0 start on the standard
// streams); nullptr for a number outside 0..maxunit.
Unitconn *vdconn(int unit);

// Take the unit's connection out, to lend the unit to other work: the unit
// is unconnected afterwards and nothing is closed.  Give it back with vdback.
Unitconn vdlend(int unit);

// Give a connection taken by vdlend back to the unit, first disconnecting
// (and closing, when the engine opened it) whatever the unit holds now.
// Returns unit_ok, unit_badnum, or unit_ioerr when that close failed (the
// connection is given back all the same).
int vdback(int unit, const Unitconn &conn);

// Read one line into buf, blank-padded to len (no NUL); the newline is not
// stored and a longer line is cut.  Returns unit_ok, unit_eof or an error.
int vdgetl(int unit, char *buf, int len);

// Read one line and keep its first character in *c (blank for an empty line).
int vdgetc(int unit, char *c);

// ---------------------------------------------------------------------------
// Vector instructions.  The matrix loops are compiled one element at a time,
// for the build's baseline vectors and, on x86-64, once more for AVX2 and for
// AVX-512F; the widest set the processor offers is chosen when the program
// runs, so that nothing depends on the machine that built it.  Each lane of a
// vector does exactly the arithmetic of one element in the loop one element
// at a time (no reassociation, no fused multiply-add): every level gives the
// same bits, and the loop one element at a time is kept as the reference.
//
// vdsimd(-1) gives the level in force: 0 one element at a time, 1 the
// baseline's vectors of two, 2 AVX2, 3 AVX-512F.  vdsimd(k) sets it to k, or
// to the highest level the processor has below k, for the whole process, and
// gives the level before.
int vdsimd(int level);

// Vectors of 2, 4 and 8 doubles (GCC and clang extensions), and their loads
// and stores at any alignment.  Kept to locals of inline code: handing one
// to a function compiled for another level would change how it is passed.
typedef double vd2 __attribute__((vector_size(16)));
typedef double vd4 __attribute__((vector_size(32)));
typedef double vd8 __attribute__((vector_size(64)));

template <class V>
[[gnu::always_inline]] inline void vload(V &v, const double *p) {
    __builtin_memcpy(&v, p, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void vstore(double *p, const V &v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// simd<K>(args) runs K::run<V>(args), an always_inline loop body, compiled
// for the level in force with the vectors of that level (V = double: one
// element at a time).
template <class K, class... A>
void simdat0(A... a) {
    K::template run<double>(a...);
}
template <class K, class... A>
void simdat1(A... a) {
    K::template run<vd2>(a...);
}
#if defined(__x86_64__)
template <class K, class... A>
[[gnu::target("avx2")]] void simdat2(A... a) {
    K::template run<vd4>(a...);
}
template <class K, class... A>
[[gnu::target("avx512f")]] void simdat3(A... a) {
    K::template run<vd8>(a...);
}
#endif
template <class K, class... A>
void simd(A... a) {
    switch (vdsimd(-1)) {
#if defined(__x86_64__)
        case 3:
            simdat3<K>(a...);
            return;
        case 2:
            simdat2<K>(a...);
            return;
#endif
        case 0:
            simdat0<K>(a...);
            return;
        default:
            break;
    }
    simdat1<K>(a...);
}

}  // namespace veldan

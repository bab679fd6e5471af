// Numbered units: a fixed table from unit number to stream.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "vdlib.h"

namespace veldan {
namespace {

constexpr int namemax = unitnamemax;

using Unit = Unitconn;  // what the table keeps per unit, as lent and given back

}  // namespace

// The connections of one engine's units.
struct UnitTable {
    Unit u[maxunit + 1];
    bool ready = false;
};

namespace {

// Each thread has its own table, used while the thread's default engine is
// current; an engine made by vdenew brings its own.
thread_local constinit UnitTable deftable;
thread_local constinit UnitTable *curtable = nullptr;

// The files a thread's own table opened are closed when the thread ends.
struct Closer {
    bool armed = false;
    ~Closer() {
        if (!armed) return;
        for (Unit &u : deftable.u)
            if (u.fp && u.owned) std::fclose(u.fp);
    }
};
thread_local Closer closer;

UnitTable &table() {
    return curtable ? *curtable : deftable;
}

// Units 5, 6 and 0 start connected to the process's standard streams.
void preconnect() {
    UnitTable &t = table();
    if (t.ready) return;
    t.ready = true;
    t.u[5].fp = stdin;
    t.u[6].fp = stdout;
    t.u[0].fp = stderr;
}

bool valid(int unit) {
    return unit >= 0 && unit <= maxunit;
}

void forget(Unit &u) {
    if (u.fp && u.owned) std::fclose(u.fp);
    u = Unit{};
}

// Open a file by name (at most namemax characters, no NUL inside) and connect
// it; the old connection is dropped only once the new file is open.
int connect(int unit, std::string_view name, const char *mode) {
    if (name.empty() || name.size() > static_cast<size_t>(namemax) ||
        name.find('\0') != std::string_view::npos)
        return unit_badarg;
    char path[namemax + 1];
    std::memcpy(path, name.data(), name.size());
    path[name.size()] = '\0';
    FILE *fp = std::fopen(path, mode);
    if (!fp) return unit_noopen;
    if (!curtable) closer.armed = true;
    Unit &u = table().u[unit];
    forget(u);
    u.fp = fp;
    u.owned = true;
    u.named = true;
    std::memcpy(u.name, path, name.size() + 1);
    return unit_ok;
}

// The stream of a unit for writing; an unconnected unit becomes "fort.N",
// as a Fortran program's would.
FILE *writable(int unit) {
    Unit &u = table().u[unit];
    if (!u.fp) {
        char path[16];
        std::snprintf(path, sizeof path, "fort.%d", unit);
        if (connect(unit, path, "w") != unit_ok) return nullptr;
    }
    return u.fp;
}

}  // namespace

int vdputl(int unit, std::string_view line) {
    preconnect();
    if (!valid(unit)) return unit_badnum;
    FILE *fp = writable(unit);
    if (!fp) return unit_noopen;
    bool ok = std::fwrite(line.data(), 1, line.size(), fp) == line.size();
    ok = ok && std::fputc('\n', fp) != EOF;
    if (!ok || std::ferror(fp)) {
        std::clearerr(fp);  // report this failure once, not every later line
        return unit_ioerr;
    }
    return unit_ok;
}

bool vdinqu(int unit, char *name, int namelen, bool *named) {
    preconnect();
    if (named) *named = false;
    if (name && namelen > 0) std::memset(name, ' ', static_cast<size_t>(namelen));
    if (!valid(unit) || !table().u[unit].fp) return false;
    const Unit &u = table().u[unit];
    if (u.named) {
        if (named) *named = true;
        if (name && namelen > 0) {
            size_t n = std::strlen(u.name);
            if (n > static_cast<size_t>(namelen)) n = static_cast<size_t>(namelen);
            std::memcpy(name, u.name, n);
        }
    }
    return true;
}

int vdopnw(int unit, std::string_view name) {
    preconnect();
    if (!valid(unit)) return unit_badnum;
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // "x": fail when the file exists, so that no user file is overwritten.
    return connect(unit, name, "wx");
}

int vdrwnd(int unit) {
    preconnect();
    if (!valid(unit)) return unit_badnum;
    FILE *fp = table().u[unit].fp;
    if (!fp) return unit_notconn;
    if (std::fseek(fp, 0L, SEEK_SET) != 0) return unit_ioerr;
    // A rewind before writing starts the file afresh, as a sequential file's
    // next record becomes its last: a shorter save must not leave the tail of
    // an older one behind.  Streams open for reading only are left whole.
    const int fd = fileno(fp);
    struct stat st;
    const int mode = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (mode >= 0 && (mode & O_ACCMODE) != O_RDONLY && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ftruncate(fd, 0) != 0)
        return unit_ioerr;
    return unit_ok;
}

Unitconn *vdconn(int unit) {
    preconnect();
    return valid(unit) ? &table().u[unit] : nullptr;
}

int vdgetl(int unit, char *buf, int len) {
    preconnect();
    if (buf && len > 0) std::memset(buf, ' ', static_cast<size_t>(len));
    if (!valid(unit)) return unit_badnum;
    FILE *fp = table().u[unit].fp;
    if (!fp) return unit_notconn;
    int n = 0;
    bool any = false;
    for (;;) {
        int ch = std::fgetc(fp);
        if (ch == EOF) {
            if (std::ferror(fp)) {
                std::clearerr(fp);
                return unit_ioerr;
            }
            // A last line without its newline still counts as a line.
            return any ? unit_ok : unit_eof;
        }
        any = true;
        if (ch == '\n') return unit_ok;
        if (ch == '\r') continue;  // tolerate CRLF input
        if (buf && n < len) buf[n++] = static_cast<char>(ch);
    }
}

int vdgetc(int unit, char *c) {
    char line[1];
    int st = vdgetl(unit, line, 1);
    if (c) *c = st == unit_ok ? line[0] : ' ';
    return st;
}

}  // namespace veldan

// ---------------------------------------------------------------------------
// The caller's routines of the public header.

extern "C" int vdopen(int unit, const char *path, const char *mode) {
    using namespace veldan;
    preconnect();
    if (!valid(unit)) return unit_badnum;
    if (!path || !mode) return unit_badarg;
    static const char *const modes[] = {"r", "w", "a", "r+", "w+", "a+"};
    bool known = false;
    for (const char *m : modes) known = known || std::strcmp(m, mode) == 0;
    if (!known) return unit_badarg;
    return connect(unit, path, mode);
}

extern "C" int vdattach(int unit, FILE *fp) {
    using namespace veldan;
    preconnect();
    if (!valid(unit)) return unit_badnum;
    if (!fp) return unit_badarg;
    Unit &u = table().u[unit];
    forget(u);
    u.fp = fp;
    return unit_ok;
}

extern "C" int vdclose(int unit) {
    using namespace veldan;
    preconnect();
    if (!valid(unit)) return unit_badnum;
    Unit &u = table().u[unit];
    int st = unit_ok;
    if (u.fp && u.owned && std::fclose(u.fp) != 0) st = unit_ioerr;
    u.fp = nullptr;  // already closed: forget() must not close it again
    forget(u);
    return st;
}

// ---------------------------------------------------------------------------
// Unit tables of the engines made by vdenew.

namespace veldan {

UnitTable *vdtnew() {
    return new (std::nothrow) UnitTable;
}

void vdtdel(UnitTable *t) {
    if (!t) return;
    for (Unit &u : t->u)
        if (u.fp && u.owned) std::fclose(u.fp);
    if (curtable == t) curtable = nullptr;
    delete t;
}

void vdtuse(UnitTable *t) {
    curtable = t;
}

}  // namespace veldan

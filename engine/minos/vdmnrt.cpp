// One task of a parallel MINOS: both errors of one parameter, on an engine
// of its own made from the task's image, with its printout kept in the
// result.  It may run in any thread, or in another process of the same
// program that was handed the task's bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "minos/minos.h"
#include "session/session.h"
#include "state/vdstate.h"
#include "vdlib.h"

static_assert(std::is_trivially_copyable_v<veldan::MinosBlob>, "a task is shipped as plain bytes");

extern "C" int vdmnrt(const void *task, void *result, vd_fcn fcn, void *userarg) {
    using namespace veldan;
    if (task == nullptr || result == nullptr) return 1;
    // The header is read from the bytes as they are: the block may come from
    // anywhere, and nothing of it is trusted before magic and size match.
    const auto *bytes = static_cast<const unsigned char *>(task);
    std::uint32_t magic = 0;
    std::uint32_t imsize = 0;
    std::int32_t ipar = 0;
    std::memcpy(&magic, bytes + offsetof(MinosBlob, magic), sizeof magic);
    std::memcpy(&imsize, bytes + offsetof(MinosBlob, imsize), sizeof imsize);
    std::memcpy(&ipar, bytes + offsetof(MinosBlob, ipar), sizeof ipar);
    if (magic != mnmagic || imsize != sizeof(Image) || ipar < 1 || ipar > maxpar) return 1;
    std::unique_ptr<MinosBlob> blob(new (std::nothrow) MinosBlob);
    if (!blob) return 2;
    std::memcpy(blob.get(), task, sizeof(MinosBlob));

    vd_engine *const prev = vdecur();
    vd_engine *const e = vdenew();
    if (e == nullptr) return 2;
    char *buf = nullptr;
    size_t size = 0;
    FILE *mem = open_memstream(&buf, &size);
    if (mem == nullptr || vdeuse(e) != 0) {
        if (mem) std::fclose(mem);
        std::free(buf);
        vdedel(e);
        return 2;
    }
    // Whatever happens in FCN, the caller's engine comes back and the
    // task's engine and its stream go.
    struct Cleanup {
        vd_engine *prev;
        vd_engine *e;
        FILE *mem;
        char *&buf;
        ~Cleanup() {
            vdeuse(prev);
            vdedel(e);
            std::fclose(mem);
            std::free(buf);
        }
    } cleanup{prev, e, mem, buf};

    vdtake(blob->im);
    vdattach(vd7iou.unitout, mem);
    {
        const Running running;
        double unused = 0;
        vdmnot(fcn, blob->ipar, 0, unused, unused, userarg);
    }
    vdclose(vd7iou.unitout);
    std::fflush(mem);
    vdkeep(blob->im);
    blob->done = 1;
    blob->overflow = static_cast<std::int64_t>(size) > mntext ? 1 : 0;
    blob->ntext = blob->overflow ? 0 : static_cast<std::int64_t>(size);
    if (blob->ntext > 0) std::memcpy(blob->text, buf, size);
    std::memcpy(result, blob.get(), sizeof(MinosBlob));
    return 0;
}

// Independent engines: create, switch, delete, and the image of an engine
// that is not current.
//
// Owns: the thread's engine context (which engine is current, the parked
// image of the thread's default engine), the engines made by vdenew and the
// registry of their handles, the mark of an engine that is running a command
// (Running, vdbusy), and the copies between the live state groups and an
// image (also used to restore the state a command found when it is
// abandoned).
// May call: state/ (the live state groups), platform/ (each engine's unit
// table) and evaluate/ (the Evaluator an engine keeps).
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "evaluate/evaluate.h"
#include "state/vdstate.h"
#include "vdlib.h"

namespace veldan {

struct UnitTable;

// Everything one engine holds in its state groups, as a value: the image of
// an engine that is not current, or of the state before a command.
struct Image {
    Vd7nam nam;
    Vd7ext ext;
    Vd7err err;
    Vd7inx inx;
    Vd7int intv;
    Vd7fx1 fx1;
    Vd7fx2 fx2;
    Vd7fx3 fx3;
    Vd7der der;
    Vd7var var;
    Vd7vat vat;
    Vd7sim sim;
    Vd7xcr xcr;
    Vd7cnv cnv;
    Vd7cns cns;
    Vd7npr npr;
    Vd7min min;
    Vd7log log;
    Vd7flg flg;
    Vd7iou iou;
    Vd7tit tit;
    Vd7arg arg;
    Vd7rpt rpt;
    Vd7cpt cpt;
    Vd7wri wri;
    Vd7wrc wrc;
    Vd7ran ran;
};

// Copy the thread's live state groups into im, and back.
void vdkeep(Image &im);
void vdtake(const Image &im);

// vdtake(im) for work that is abandoned: the calls made, the call count of
// the command and the messages left stay as they are now.
void vdundo(const Image &im);

// An engine made by vdenew.  Callers hold it by its handle (a vd_engine *
// that is no address: a number never given to another engine), and every
// routine that takes a handle finds the engine in the registry first, so that
// a deleted or unknown handle is refused instead of followed.
struct Engine {
    Image image;  // its state while another engine is current
    UnitTable *units = nullptr;
    Evaluator eval;
    vd_engine *handle = nullptr;
    // The thread that has it current, or that runs a command on it and has
    // parked it to use another engine from inside the user function: no
    // other thread may make it current.  Guarded by the registry's mutex.
    std::thread::id owner;
    int running = 0;  // commands running on it (see Running); its owner's alone
};

// The live engines by handle, and the lock over every claim and release.
struct Registry {
    std::mutex m;
    std::unordered_map<std::uintptr_t, Engine *> live;
    std::uintptr_t last = 0;  // handles are 1, 2, 3, ...: none is used twice
};
Registry &vdereg();

// The engine of handle h, or null when h is no live engine; with the
// registry's mutex held.
inline Engine *vdfind(Registry &reg, vd_engine *h) {
    const auto it = reg.live.find(reinterpret_cast<std::uintptr_t>(h));
    return it == reg.live.end() ? nullptr : it->second;
}

// Which engine is current in a thread, and the image of the thread's default
// engine while another one is.
struct Context {
    Engine *current = nullptr;  // null: the thread's default engine
    Image *defimage = nullptr;
    Evaluator defeval;   // the default engine's evaluator
    int defrunning = 0;  // commands running on the default engine (see Running)
    ~Context();
};

// The current engine's evaluator.
Evaluator &vdevcu();

// The calling thread's context.
Context &vdectx();

// Which engine is running a command.
//
// A routine that calls the user function on the current engine (vdexcm, and
// any new entry point that runs a fit) marks it for its duration with a
// Running scope; a routine that would change the current engine (define,
// initialise, load, run a command, delete it) refuses while it is marked.
// The user function may read the running engine (vdpout, vderrs, vdstat,
// vdemat) and may use another engine (vdeuse, a fit of its own, vdeuse back).
// A worker thread of the pool counts as running a command of its default
// engine while it calls the user function, for that is the engine FCN finds
// current there: code in FCN that means the engine it serves is refused on a
// worker as it is in the calling thread.  A new entry point does
//
//     if (vdbusy()) {
//         vdrefu("VDxxxx");  // or its own status and message
//         return <its refusal status>;
//     }
//     Running run;  // from here to the return, FCN cannot change this engine
//     ... the fit ...
//
// The scope keeps the count of the engine it marked, so it is right even if
// FCN leaves another engine current.  (vdbusy itself is the public routine
// of vdlib.h.)
class Running {
  public:
    Running() {
        Context &ctx = vdectx();
        count_ = ctx.current ? &ctx.current->running : &ctx.defrunning;
        ++*count_;
    }
    ~Running() { --*count_; }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

  private:
    int *count_;
};

// The line that says routine refused because the engine runs a command, on
// the current engine's output unit.
void vdrefu(std::string_view routine);

}  // namespace veldan

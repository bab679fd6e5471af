// Independent engines: create, switch, delete, and the image of an engine
// that is not current.
//
// Owns: the thread's engine context (which engine is current, the parked
// image of the thread's default engine), struct vd_engine, and the copies
// between the live state groups and an image (also used to restore the state
// a command found when it is abandoned).
// May call: state/ (the live state groups), platform/ (each engine's unit
// table) and evaluate/ (the Evaluator an engine keeps).
#pragma once

#include <atomic>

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

// Which engine is current in a thread, and the image of the thread's default
// engine while another one is.
struct Context {
    struct ::vd_engine *current = nullptr;  // null: the thread's default engine
    Image *defimage = nullptr;
    Evaluator defeval;  // the default engine's evaluator
    ~Context();
};

// The current engine's evaluator.
Evaluator &vdevcu();

// The calling thread's context.
Context &vdectx();

}  // namespace veldan

// An engine made by vdenew: its state while another engine is current, its
// units, and whether it is current in some thread now.
struct vd_engine {
    veldan::Image image;
    veldan::UnitTable *units = nullptr;
    std::atomic<bool> active{false};
    veldan::Evaluator eval;
};

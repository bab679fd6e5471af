// A fixture that starts every test from a fresh engine and captures what the
// engine prints on its output unit, so that tests assert on exact lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "state/vdstate.h"
#include "vdlib.h"

namespace vdtest {

// Captures a unit's lines in memory.
class Capture {
  public:
    explicit Capture(int unit) : unit_(unit) {
        mem_ = open_memstream(&buf_, &size_);
        vdattach(unit_, mem_);
    }
    ~Capture() {
        vdattach(unit_, unit_ == 6 ? stdout : stderr);
        std::fclose(mem_);
        std::free(buf_);
    }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    // The lines written since the last call, without their newlines.
    std::vector<std::string> take() {
        std::fflush(mem_);
        std::string text(buf_ + used_, size_ - used_);
        used_ = size_;
        std::vector<std::string> out;
        size_t start = 0;
        while (start < text.size()) {
            size_t nl = text.find('\n', start);
            if (nl == std::string::npos) nl = text.size();
            out.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
        return out;
    }

  private:
    int unit_;
    FILE *mem_ = nullptr;
    char *buf_ = nullptr;
    size_t size_ = 0;
    size_t used_ = 0;
};

// An engine of its own (vdenew) whose output unit writes into memory,
// started with vdinit(5, 6, 7); the default engine is in use again when it
// is made.
class QuietEngine {
  public:
    QuietEngine() {
        vdeuse(e);
        vdattach(6, mem);
        vdinit(5, 6, 7);
        vdeuse(nullptr);
    }
    ~QuietEngine() {
        vdedel(e);
        std::fclose(mem);
        std::free(buf);
    }
    QuietEngine(const QuietEngine &) = delete;
    QuietEngine &operator=(const QuietEngine &) = delete;

    // Everything the engine has printed.
    std::string text() {
        std::fflush(mem);
        return std::string(buf, size);
    }

    vd_engine *e = vdenew();

  private:
    char *buf = nullptr;
    size_t size = 0;
    FILE *mem = open_memstream(&buf, &size);
};

// The lines of a file, without their newlines; none when it cannot be read.
inline std::vector<std::string> readlines(const std::filesystem::path &p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// vdparm with the limits given by value; returns its status.
inline int parm(int k, const char *name, double value, double step, double lo = 0, double hi = 0) {
    int err = -1;
    vdparm(k, name, value, step, &lo, &hi, &err);
    return err;
}

// A definition a test builds on: it must be accepted.
inline void define(int k, const char *name, double value, double step, double lo = 0,
                   double hi = 0) {
    ASSERT_EQ(parm(k, name, value, step, lo, hi), 0) << "parameter " << k;
}

// The input unit reads an empty file while it lives: the library's intrac
// says the run is interactive, so commands such as SAVE ask questions on
// unit 5, and a test must never wait for a terminal.
class NoInput {
  public:
    NoInput() : fp_(std::fopen("/dev/null", "r")) { vdattach(5, fp_); }
    ~NoInput() {
        vdattach(5, stdin);
        if (fp_) std::fclose(fp_);
    }
    NoInput(const NoInput &) = delete;
    NoInput &operator=(const NoInput &) = delete;

  private:
    FILE *fp_;
};

// The engine state as a freshly started program has it.  vdinit leaves some
// members alone on purpose (limits, command arguments, the matrices, the
// stored messages), so without this a test would see what the one before it
// left there whenever the tests share a process.  The generator's seed is
// the generator's own and persists, as in a program.
inline void fresh_state() {
    using namespace veldan;
    vd7nam = {};
    vd7ext = {};
    vd7err = {};
    vd7inx = {};
    vd7int = {};
    vd7fx1 = {};
    vd7fx2 = {};
    vd7fx3 = {};
    vd7der = {};
    vd7var = {};
    vd7vat = {};
    vd7sim = {};
    vd7xcr = {};
    vd7cnv = {};
    vd7cns = {};
    vd7npr = {};
    vd7min = {};
    vd7log = {};
    vd7flg = {};
    vd7iou = {};
    vd7tit = {};
    vd7arg = {};
    vd7rpt = {};
    vd7cpt = {};
    vd7wri = {};
    vd7wrc = {};
}

// Every test starts from a fresh state and vdinit(5, 6, 7) with unit 6
// captured and no input; the banner is taken away so that a test sees only
// its own lines.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fresh_state();
        vdinit(5, 6, 7);
        banner_ = out.take();
    }
    std::vector<std::string> lines() { return out.take(); }

    NoInput noinput;
    Capture out{6};
    std::vector<std::string> banner_;
};

}  // namespace vdtest

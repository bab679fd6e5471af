#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "evaluate/evaluate.h"
#include "session/session.h"

namespace veldan {

namespace {

// One round of work: the points and where their values go.  Workers read
// nothing of the engine: everything a call needs is here.
struct Job {
    vd_fcn fcn;
    void *userarg;
    int npar;
    int iflag;
    int npt;
    const double (*x)[maxpar];
    double *fval;
    std::exception_ptr *err;
};

// FCN at point p of the job, with a scratch gradient of its own.  fval[p]
// holds on entry the value FCN sees before it writes one.
void evaluate(const Job &job, int p) {
    double grad[maxpar] = {};
    double f = job.fval[p];
    try {
        if (job.fcn != nullptr) job.fcn(job.npar, grad, &f, job.x[p], job.iflag, job.userarg);
    } catch (...) {
        job.err[p] = std::current_exception();
    }
    job.fval[p] = f;
}

// The worker threads of one calling thread.  The caller hands a job over
// and waits; the workers take its points one at a time.  A round is over
// when every point is done and no worker holds the job any more, so that
// nothing of it is touched after the caller moves on.
struct Pool {
    std::vector<std::thread> threads;
    std::mutex m;
    std::condition_variable go;
    std::condition_variable over;
    const Job *job = nullptr;
    unsigned round = 0;
    int next = 0;     // the next point to take
    int pending = 0;  // points not yet done
    int holding = 0;  // workers inside the round
    bool stop = false;
    bool busy = false;

    void work() {
        // The engine FCN finds current on a worker is the worker's default
        // engine, which stands in for the engine it evaluates for: it counts
        // as running a command, so that FCN cannot change it in the belief
        // that it changes the engine of the command.
        vdectx().defrunning = 1;
        unsigned seen = 0;
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            go.wait(lock, [&] { return stop || (job != nullptr && round != seen); });
            if (stop) return;
            seen = round;
            const Job *j = job;
            ++holding;
            while (next < j->npt) {
                const int p = next++;
                lock.unlock();
                evaluate(*j, p);
                lock.lock();
                --pending;
            }
            --holding;
            if (pending == 0 && holding == 0) over.notify_all();
        }
    }

    void halt() {
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        go.notify_all();
        for (std::thread &t : threads) t.join();
        threads.clear();
        stop = false;
    }

    // k running workers, if the system lets us start them.
    bool size(int k) {
        if (int(threads.size()) == k) return true;
        halt();
        try {
            for (int i = 0; i < k; ++i) threads.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            halt();
            return false;
        }
        return true;
    }

    void run(const Job &j) {
        std::unique_lock<std::mutex> lock(m);
        job = &j;
        next = 0;
        pending = j.npt;
        ++round;
        go.notify_all();
        over.wait(lock, [&] { return pending == 0 && holding == 0; });
        job = nullptr;
    }

    ~Pool() { halt(); }
};

thread_local Pool pool;

}  // namespace

// With no workers, or when the pool is already at work for this thread (a
// batch evaluated inside a call of this same thread), or when no thread can
// be started, the points are evaluated here, one by one, in their order.
void vdpool(int nworkers, vd_fcn fcn, void *userarg, int npar, int iflag, int npt,
            const double (*x)[maxpar], double *fval, std::exception_ptr *err) {
    const Job job{fcn, userarg, npar, iflag, npt, x, fval, err};
    Pool &pl = pool;
    if (nworkers <= 0 || pl.busy || !pl.size(nworkers)) {
        for (int p = 0; p < npt; ++p) evaluate(job, p);
        return;
    }
    pl.busy = true;
    pl.run(job);
    pl.busy = false;
}

}  // namespace veldan

// Command loop: accepts connections and reads their requests side by side with poll, runs each
// whole request on this thread or hands it to an add thread, and looks for an extractor update
// on idle seconds. The add threads share only their queue (under its mutex); each owns the
// connection and request it took until it has replied and closed it.
#include "daemon/command_loop.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "daemon/command_server.h"
#include "daemon/daemon_state.h"
#include "lib/extractor.h"
#include "platform/process.h"
#include "platform/wakeup.h"

// Adds that may run at once, each with at most one extractor lookup; more wait in the queue.
static const int kAddThreads = 4;
// Connections read at once; more wait in the listen backlog.
static const size_t kMaxArriving = 64;
// The longest wait of the loop: it wakes at least once a second.
static const int kIdleMs = 1000;

// A connection whose request is arriving.
struct Arriving {
    int fd;
    Command_Arrival in;
};

// A whole request for an add thread: it runs it, replies, closes the socket and puts the request.
struct Add_Job {
    int sock;
    json_object *request;
    Command_Fn run;
};

struct Add_Threads {
    std::mutex lock;
    std::condition_variable work;
    std::deque<Add_Job> queue;   // guarded by lock
    bool closing = false;        // guarded by lock
    std::vector<pthread_t> threads;
};

static void run_job(const Add_Job &job)
{
    job.run(job.request, job.sock);
    json_object_put(job.request);
    close(job.sock);
}

static void *add_thread(void *arg)
{
    Add_Threads *adds = (Add_Threads *)arg;
    for (;;) {
        Add_Job job;
        {
            std::unique_lock<std::mutex> hold(adds->lock);
            adds->work.wait(hold, [adds] { return adds->closing || !adds->queue.empty(); });
            if (adds->closing)
                return nullptr;   // what is still queued is dropped by the loop
            job = adds->queue.front();
            adds->queue.pop_front();
        }
        run_job(job);
    }
}

// Runs a whole request here or queues it for the add threads; a request that names no served
// command is closed without a reply.
static void dispatch(int fd, const Command_Arrival &in, Add_Threads *adds)
{
    json_object *request = nullptr;
    bool off_loop = false;
    Command_Fn run = Command_Dispatch(in.text, &request, &off_loop);
    if (!run) {
        close(fd);
        return;
    }
    Command_Prepare_Reply_Socket(fd);
    Add_Job job = {fd, request, run};
    if (off_loop && !adds->threads.empty()) {
        {
            std::lock_guard<std::mutex> hold(adds->lock);
            adds->queue.push_back(job);
        }
        adds->work.notify_one();
        return;
    }
    run_job(job);
}

// Ends the adds: their lookups are ended, the running ones reply and the threads are joined;
// the queued ones are closed without a reply.
static void close_adds(Add_Threads *adds)
{
    Wakeup_Signal(g_iShutdownFd);
    {
        std::lock_guard<std::mutex> hold(adds->lock);
        adds->closing = true;
    }
    adds->work.notify_all();
    for (pthread_t t : adds->threads)
        pthread_join(t, nullptr);
    for (const Add_Job &job : adds->queue) {
        json_object_put(job.request);
        close(job.sock);
    }
    adds->queue.clear();
}

void Command_Loop_Serve(int listener)
{
    Add_Threads adds;
    for (int i = 0; i < kAddThreads; i++) {
        pthread_t t;
        if (pthread_create(&t, nullptr, add_thread, &adds) == 0)
            adds.threads.push_back(t);
    }
    std::vector<Arriving> arriving;
    std::vector<struct pollfd> fds;
    while (g_iKeepGoing) {
        // The framing's clocks: requests complete by silence, and those too slow to arrive.
        int64_t now = Process_Monotonic_Ms();
        int wait_ms = kIdleMs;
        for (size_t i = arriving.size(); i-- > 0;) {
            int due_ms = kIdleMs;
            int due = Command_Arrival_Due(&arriving[i].in, now, &due_ms);
            if (due == COMMAND_ARRIVED)
                dispatch(arriving[i].fd, arriving[i].in, &adds);
            else if (due == COMMAND_DROPPED)
                close(arriving[i].fd);
            else
                wait_ms = std::min(wait_ms, due_ms);
            if (due != COMMAND_ARRIVING)
                arriving.erase(arriving.begin() + (long)i);
        }
        fds.assign(1, {arriving.size() < kMaxArriving ? listener : -1, POLLIN, 0});
        for (const Arriving &a : arriving)
            fds.push_back({a.fd, POLLIN, 0});
        int ready = poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0 && errno == EINTR)
            continue;   // the loop's condition sees a cleared run flag
        if (ready < 0)
            break;
        if (ready == 0 && arriving.empty()) {
            Try_Update_Youtube();
            continue;
        }
        now = Process_Monotonic_Ms();
        for (size_t i = arriving.size(); i-- > 0;) {
            if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            int got = Command_Arrival_Read(arriving[i].fd, &arriving[i].in, now);
            if (got == COMMAND_ARRIVED)
                dispatch(arriving[i].fd, arriving[i].in, &adds);
            else if (got == COMMAND_DROPPED)
                close(arriving[i].fd);
            if (got != COMMAND_ARRIVING)
                arriving.erase(arriving.begin() + (long)i);
        }
        if (fds[0].revents & POLLIN) {
            int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (conn >= 0) {
                Arriving a{conn, Command_Arrival()};
                a.in.opened_ms = now;
                arriving.push_back(a);
            }
        }
    }
    for (const Arriving &a : arriving)
        close(a.fd);
    close_adds(&adds);
}

// Independent pieces of one computation shared out among a few threads that
// are joined before the call returns (the grouping's band positions, the look
// at the stack members' files).
#pragma once

#include <functional>

namespace mir {

// How many workers `share_out` uses: the processors, at most four (the pool
// thread already shares the machine with the page).
unsigned shared_workers();

// Runs work(task, worker) for every task 0 … tasks−1, each once, in no set
// order, on `shared_workers()` workers (this thread is worker 0); a worker
// takes the next task when it is done with one. A thread that cannot start
// leaves its share to the others. The first exception thrown stops the
// handing out of tasks and is rethrown here once all workers have stopped.
void share_out(unsigned tasks, const char* thread_name, const std::function<void(unsigned task, unsigned worker)>& work);

}  // namespace mir

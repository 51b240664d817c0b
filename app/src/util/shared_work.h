// Independent pieces of one computation shared out among a few threads that
// are joined before the call returns (a picture's bands, the grouping's band
// positions, the look at the stack members' files).
#pragma once

#include <functional>

namespace mir {

// The processors, at least one and at most `at_most`.
unsigned worker_count(unsigned at_most);

// Runs work(task, worker) for every task 0 … tasks−1, each once, in no set
// order, on at most `workers` workers and never more than there are tasks
// (this thread is worker 0); a worker takes the next task when it is done with
// one. A thread that cannot start leaves its share to the others. The first
// exception thrown stops the handing out of tasks and is rethrown here once
// all workers have stopped.
void share_out(unsigned tasks, unsigned workers, const char* thread_name,
               const std::function<void(unsigned task, unsigned worker)>& work);

}  // namespace mir

#pragma once
// A service's background loop on a thread of its own, which waits on a condition between rounds
// and ends once its `stopping` flag is set.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarvelin::common {

// Sets the loop's flag under its mutex, wakes it and waits until its thread has ended (at once
// when the thread never started).
inline void stop_loop_thread(std::mutex& mutex, bool& stopping, std::condition_variable& wake, std::thread& thread) {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  if (thread.joinable()) thread.join();
}

}  // namespace tarvelin::common

/*
 * Keeps the transmission threads in kSlots shared_ptr slots behind one lock, creates them, and
 * replaces any running thread whose last service is ten minutes old. Callers get copies of the
 * pointer, so a thread taken out of its slot lives until the last copy goes. Replace empties the
 * slot, stops the old thread while the worker sync drains, writes each step straight to the log,
 * and then fills the slot with a new thread.
 */
#include "vkt/app/thread_supervision.h"

#include <exception>
#include <thread>

#include "common/clock.h"
#include "common/text.h"
#include "vkt/app/worker_sync.h"
#include "vkt/core/event_log.h"
#include "vkt/link/tran.h"

namespace vkt {

namespace {

std::string MomentText(std::chrono::system_clock::time_point t) { return ShortDate(t) + " " + LongTime(t); }

}  // namespace

std::shared_ptr<transm> ThreadSupervision::Thread(int slot) const {
  // Slots out of range give null. Swap does not check, so its callers must pass 0 to kSlots - 1.
  if (slot < 0 || slot >= kSlots) return nullptr;
  std::lock_guard lock(slotsLock_);
  return slots_[slot];
}

std::shared_ptr<transm> ThreadSupervision::Swap(int slot, std::shared_ptr<transm> thread) {
  std::lock_guard lock(slotsLock_);
  // The old occupant comes back through the swapped argument.
  slots_[slot].swap(thread);
  return thread;
}

std::shared_ptr<transm> ThreadSupervision::TakeSlot(int slot) { return Swap(slot, nullptr); }

void ThreadSupervision::CreateThreads() {
  for (int i = 0; i < kSlots; ++i) {
    try {
      Swap(i, c_.newThread(i));
    } catch (const std::exception&) {
      c_.log.QueueNoPort("Wyjatek transmisja[i] =new w 'FormCreate' ", log_kind::kEvent, false);
      // After a failed creation the loop stops, so the slots after it stay empty.
      break;
    }
  }
}

void ThreadSupervision::WriteDirect(const std::string& text, int port) {
  sLogi entry;
  entry.port = static_cast<uint8_t>(port);
  entry.text = text;
  entry.kind = log_kind::kErrorEvent;
  entry.withTime = 1;
  entry.time = c_.clock.Now();
  entry.ready = 1;
  c_.log.WriteEntry(entry);
}

void ThreadSupervision::CheckThreads(TimePoint now, int slots) {
  for (int i = 0; i < slots; ++i) {
    const auto t = Thread(i);
    // A running thread last served at 12:00 and checked at 12:10 is replaced; a thread that is not
    // running is left alone whatever its age.
    if (t && t->Running() && now - t->LastService() >= std::chrono::minutes(10)) Replace(i);
  }
}

void ThreadSupervision::Replace(int i) {
  const int port = i + 1;
  try {
    // Other threads stop reaching the slot before the thread goes; a thread waiting for the
    // main thread's synchronised call gives that up, so the wait below cannot lock up. Whoever
    // still holds the old thread keeps it alive until it lets go.
    std::shared_ptr<transm> t = Swap(i, nullptr);
    if (!t) return;
    WriteDirect("WATEK \"Port:" + std::to_string(port) + "\" SIE POWIESIL O:" + MomentText(t->LastService()), port);
    c_.sync.BeginDrain();
    t->Stop();
    c_.sync.EndDrain();
    WriteDirect("transmisja[i]->Terminate()" + c_.nowText(), port);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WriteDirect("transmisja[i]->WaitFor()" + c_.nowText(), port);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t.reset();
    WriteDirect("transmisja[i]->delete()" + c_.nowText(), port);
  } catch (const std::exception& e) {
    WriteDirect("WYJATEK ZAMKNIECIA PORTU PODCZAS ZWISU WATKU:" + std::to_string(i) + ", Message=" + e.what(), port);
  }
  // A new thread is created even when stopping the old one threw. replacements_ counts only
  // successful creations.
  try {
    Swap(i, c_.newThread(i));
    ++replacements_;
  } catch (const std::exception& e) {
    WriteDirect("WYJATEK OTWARCIA PORTU PODCZAS PONOWNEGO URUCHOMIENIA WATKU:" + std::to_string(i) + ", Message=" + e.what(),
                port);
  }
}

void ThreadSupervision::RequestReset(int slots) {
  // The reset request goes to every thread present, running or not, while RequestDayType skips
  // threads that are not running.
  for (int i = 0; i < slots; ++i)
    if (const auto t = Thread(i)) t->RequestReset();
}

void ThreadSupervision::RequestDayType(int slots) {
  for (int i = 0; i < slots; ++i)
    if (const auto t = Thread(i); t && t->Running()) t->RequestDayType();
}

void ThreadSupervision::StopAll() {
  // Covers all kSlots slots, not just the count the other calls are given.
  for (int i = 0; i < kSlots; ++i)
    if (const auto t = Thread(i)) t->Stop();
}

}  // namespace vkt

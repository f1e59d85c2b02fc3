// The bounded, closable barcode queue of a run (see barcode_queue.h).
#include "job/barcode_queue.h"

#include <utility>

namespace norvu {

bool BarcodeQueue::put(std::string barcode, const CancelToken& cancel) {
  {
    std::unique_lock lock(mu_);
    // The wait returns its predicate's value, so false means cancelled while still full; a put
    // that finds room succeeds even under a cancelled token. Closing ends the wait too, hence the
    // second test of closed_.
    bool room = notFull_.wait(lock, cancel, [&] { return closed_ || items_.size() < capacity_; });
    if (!room || closed_) return false;
    items_.push_back(std::move(barcode));
  }
  notEmpty_.notify_one();
  return true;
}

std::optional<std::string> BarcodeQueue::take() {
  std::optional<std::string> barcode;
  {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    // Empty after the wait can only mean closed; items left at closing are still handed out.
    if (items_.empty()) return std::nullopt;
    barcode = std::move(items_.front());
    items_.pop_front();
  }
  notFull_.notify_one();
  return barcode;
}

void BarcodeQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  notFull_.notify_all();
  notEmpty_.notify_all();
}

}  // namespace norvu

/*
 * Runs the queue through closing, cancelling and blocking, with a second thread that acts after a
 * short sleep so that the main thread is normally already waiting by then.
 */
#include "job/barcode_queue.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace norvu {
namespace {

using namespace std::chrono_literals;

TEST(BarcodeQueue, DrainsInOrderAfterClose) {
  BarcodeQueue q(2);
  CancelSource cancel;
  EXPECT_TRUE(q.put("1", cancel.get_token()));
  EXPECT_TRUE(q.put("2", cancel.get_token()));
  q.close();
  // The queue is full as well as closed here, so this put would hang if closing did not end the
  // wait for room.
  EXPECT_FALSE(q.put("3", cancel.get_token()));
  EXPECT_EQ(q.take(), "1");
  EXPECT_EQ(q.take(), "2");
  EXPECT_EQ(q.take(), std::nullopt);
}

TEST(BarcodeQueue, PutOnFullQueueWaitsAndCancelLeavesItOut) {
  BarcodeQueue q(1);
  CancelSource cancel;
  ASSERT_TRUE(q.put("1", cancel.get_token()));
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    cancel.request_stop();
  });
  // With no taker running, only the stop request can end this wait; the takes below then show that
  // "2" was never queued.
  EXPECT_FALSE(q.put("2", cancel.get_token()));
  stopper.join();
  q.close();
  EXPECT_EQ(q.take(), "1");
  EXPECT_EQ(q.take(), std::nullopt);
}

TEST(BarcodeQueue, TakeWaitsForPutOrClose) {
  BarcodeQueue q(1);
  CancelSource cancel;
  std::thread producer([&] {
    std::this_thread::sleep_for(20ms);
    q.put("1", cancel.get_token());
    std::this_thread::sleep_for(20ms);
    q.close();
  });
  EXPECT_EQ(q.take(), "1");
  // Waits on an empty queue again, this time until close() and not a put ends it.
  EXPECT_EQ(q.take(), std::nullopt);
  producer.join();
}

}  // namespace
}  // namespace norvu

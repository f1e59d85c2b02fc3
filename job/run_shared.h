// What one job's run shares between its loops and its end: the job's two files, the cursor over
// its barcodes, the set a recheck_misses job skips, the block rule, and the clock its end line
// reads. start() makes one, having opened the files and read the set, and hands it to the run's
// thread, which owns it to the end of the job; nothing of it lives on in the Collector between
// jobs, so no member rests on "written only while no job runs". Each member that more than one
// thread touches says which lock guards it, and clang's -Wthread-safety checks every use:
//   cursorMu: the walk over the barcodes (the cursor, the list's repeats, the recheck set);
//   writeMu:  the recording of one step's answers (both files and the step's buffers);
//   holdMu:   how many loops hold for an outage of the library.
// Lock order: writeMu and cursorMu each before the Collector's mu_ (collector.h); cursorMu before
// the block rule's own lock. The two are never held together.
#pragma once

#include <absl/base/thread_annotations.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/cancel.h"
#include "base/mutex.h"
#include "job/barcode.h"
#include "job/block_skip.h"
#include "job/job.h"
#include "records/append_file.h"
#include "records/history.h"

namespace norvu {

struct RunShared {
  RunShared(CancelToken token, JobReq req, BarcodeList barcodes, std::unique_ptr<AppendFile> out,
            std::unique_ptr<AppendFile> collected, std::unique_ptr<HistorySet> recheck);

  const CancelToken cancel;
  const JobReq job;
  const BarcodeList list;
  const std::chrono::steady_clock::time_point startedClock;  // for the end line's duration
  // A range job's block rule with skip_empty_after, null otherwise (see block_skip.h); it locks
  // itself.
  const std::unique_ptr<BlockSkip> blocks;
  // The rule had nothing to hand out at the last call for a barcode, until an answer arrives.
  // Only block jobs set it, and they run one loop, whose own lookups are the ones awaited.
  std::atomic<bool> waiting{false};

  Mutex cursorMu;
  size_t cursor ABSL_GUARDED_BY(cursorMu) = 0;  // the next position in the list
  HistorySet taken ABSL_GUARDED_BY(cursorMu);   // a list's barcodes taken on so far, for repeats
  // With recheck_misses, what the job skips instead of the history: the products file's hits,
  // then every barcode the job takes on; null otherwise.
  std::unique_ptr<HistorySet> recheckSkip ABSL_GUARDED_BY(cursorMu);

  Mutex writeMu;
  std::unique_ptr<AppendFile> outFile ABSL_GUARDED_BY(writeMu);
  // collected.txt, made anew when it was removed while the job runs.
  std::unique_ptr<AppendFile> collectedFile ABSL_GUARDED_BY(writeMu);
  std::string writeFailure ABSL_GUARDED_BY(writeMu);  // the first failed record's message
  // The products lines and collected.txt lines of one step.
  std::string lines ABSL_GUARDED_BY(writeMu);
  std::string fresh ABSL_GUARDED_BY(writeMu);

  Mutex holdMu;
  int holdingLoops ABSL_GUARDED_BY(holdMu) = 0;
};

}  // namespace norvu

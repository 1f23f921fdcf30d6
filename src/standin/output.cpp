// The output queue and its writer.
#include "standin/output.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// The queue that put_line fills and the writer thread empties; every field but `to` is read and
// changed only under lock, and bytes counts the queued lines without their line ends.
struct LineOutput {
  FILE* to;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> lines;
  size_t bytes = 0;
  size_t dropped = 0;  // since the last line that said so
  bool writing = false;
};

namespace {

void write_lines(LineOutput* output) {
  std::unique_lock<std::mutex> held(output->lock);
  for (;;) {
    // Takes the whole queue in one swap, so put_line finds room again at once while the batch is
    // being written.
    output->changed.wait(held, [&] { return !output->lines.empty(); });
    std::deque<std::string> batch;
    batch.swap(output->lines);
    output->bytes = 0;
    // Stays true while the batch is out of the queue, so drain_line_output does not take an empty
    // queue for finished writing.
    output->writing = true;
    // The writing may block for as long as the reader likes; the loop only
    // ever takes the lock to queue a line.
    held.unlock();
    for (const std::string& line : batch) {
      fwrite(line.data(), 1, line.size(), output->to);
      fputc('\n', output->to);
    }
    fflush(output->to);
    held.lock();
    output->writing = false;
    output->changed.notify_all();
  }
}

}  // namespace

LineOutput* start_line_output(FILE* to) {
  auto* output = new LineOutput{};
  output->to = to;
  std::thread(write_lines, output).detach();
  return output;
}

void put_line(LineOutput* output, const std::string& line) {
  std::lock_guard<std::mutex> held(output->lock);
  // Either bound drops the line: with 2000 lines queued, the next one is only counted.
  if (output->lines.size() + 1 > MOST_QUEUED_LINES || output->bytes + line.size() > MOST_QUEUED_LINE_BYTES) {
    output->dropped++;
    return;
  }
  // The notice goes just before the first line that fits again, where the lost lines would have
  // been.
  if (output->dropped > 0) {
    output->lines.push_back("\xE2\x80\xA6 " + std::to_string(output->dropped) + " lines not shown");
    output->dropped = 0;
  }
  output->lines.push_back(line);
  output->bytes += line.size();
  output->changed.notify_all();
}

void drain_line_output(LineOutput* output, int timeout_ms) {
  std::unique_lock<std::mutex> held(output->lock);
  // Returns once nothing is queued or being written, or after timeout_ms, whichever comes first.
  output->changed.wait_for(held, std::chrono::milliseconds(timeout_ms),
                           [&] { return output->lines.empty() && !output->writing; });
}

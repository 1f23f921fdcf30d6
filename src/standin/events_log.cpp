// The events file and the records of bytes.
#include "standin/events_log.h"

namespace {

void write_line(const EventsLog* log, const std::string& line) {
  if (log == nullptr || log->file == nullptr) return;
  fputs(line.c_str(), log->file);
  fputc('\n', log->file);
  // Flushed at every line, so a test reading the file sees each event as it is written.
  fflush(log->file);
}

}  // namespace

bool open_events_log(EventsLog* log, const std::string& path, const std::string& record_prefix) {
  // The prefix is kept even without an events file, since byte records depend only on it.
  log->record_prefix = record_prefix;
  if (path.empty()) return true;
  // Appends, so an existing file keeps its earlier lines.
  log->file = fopen(path.c_str(), "ab");
  return log->file != nullptr;
}

void log_event(const EventsLog* log, const char* word, int connection, const std::string& detail) {
  if (log == nullptr || log->file == nullptr) return;
  std::string line = word;
  line += ' ';
  line += std::to_string(connection);
  if (!detail.empty()) line += ' ' + detail;
  write_line(log, line);
}

void log_endpoint(const EventsLog* log, const char* word, const std::string& where) {
  write_line(log, std::string(word) + ' ' + where);
}

void record_bytes(const EventsLog* log, int connection, const char* data, size_t size) {
  if (log == nullptr || log->record_prefix.empty()) return;
  const std::string path = log->record_prefix + "-" + std::to_string(connection) + ".bin";
  // Opened and closed for each chunk, appending; when the file cannot be opened, the bytes are not
  // recorded.
  if (FILE* file = fopen(path.c_str(), "ab")) {
    fwrite(data, 1, size, file);
    fclose(file);
  }
}

// The stand-in's record of what happened, for the project's tests: the
// events file, a line per event in the words of event_words.h, and the
// bytes each connection sent. Written as it happens, and exact: nothing of
// it is ever cut or dropped. It shows nothing to a person.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

struct EventsLog {
  FILE* file = nullptr;       // null: no events file
  std::string record_prefix;  // empty: no record of bytes
};

// Opens the events file at path, when given. Returns false when it cannot.
bool open_events_log(EventsLog* log, const std::string& path, const std::string& record_prefix);

// "<word> <connection>", then " <detail>" when there is one.
void log_event(const EventsLog* log, const char* word, int connection,
               const std::string& detail = std::string());

// "<word> <where>", of the endpoint.
void log_endpoint(const EventsLog* log, const char* word, const std::string& where);

// Adds bytes a connection sent to its record, <prefix>-<connection>.bin.
void record_bytes(const EventsLog* log, int connection, const char* data, size_t size);

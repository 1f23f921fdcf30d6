// The words of the stand-in's events file (--events), which the project's
// tests read: one event a line, its word first, then the connection's
// number and what it says, or the endpoint. A word stands alone; none is
// the start of another that a test could take it for.
#pragma once

namespace event_word {

// The endpoint, with where it is: "listening <where>".
constexpr char LISTENING[] = "listening";
constexpr char REFUSING[] = "refusing";

// A connection: "connected <n>", and every other word with its number.
constexpr char CONNECTED[] = "connected";
constexpr char REFUSED_TOO_MANY[] = "refused-too-many";  // beyond the connections it serves at once
// "frame <n> <opcode> <length> ok <payload>", or "... bad <why>".
constexpr char FRAME[] = "frame";
constexpr char READY[] = "ready";
constexpr char EARLY_BYTES[] = "early-bytes";        // "<n> <bytes>": sent before a late READY
constexpr char REFUSED_CLIENT[] = "refused-client";  // its client id, with CLOSE 4000
constexpr char HUNG_UP[] = "hung-up";                // at the handshake, as asked
constexpr char FLOODED[] = "flooded";
constexpr char STOPPED_READING[] = "stopped-reading";
constexpr char BEYOND_RATE[] = "beyond-rate";      // an activity beyond Discord's documented rate
constexpr char CLIENT_CLOSED[] = "client-closed";  // the client sent CLOSE

// How a connection ended: exactly one of these for each.
constexpr char CLOSED[] = "closed";                      // the stand-in closed it, as asked
constexpr char CLOSED_MID_FRAME[] = "closed-mid-frame";  // the same, halfway through a frame
constexpr char EOF_AT_FRAME[] = "eof";  // the client went between frames, or was let go after one
constexpr char EOF_MID_HEADER[] = "eof-mid-header";
constexpr char EOF_MID_FRAME[] = "eof-mid-frame";
constexpr char DROPPED[] = "dropped";  // let go: it had the most waiting when all clients had too much

constexpr const char* ENDS[] = {CLOSED,         CLOSED_MID_FRAME, EOF_AT_FRAME,
                                EOF_MID_HEADER, EOF_MID_FRAME,    DROPPED};

}  // namespace event_word

// Discord's answers to one client: to its handshake, and to every frame
// after it, as Discord gives them, in Discord's words, each reply carrying
// its request's nonce. The answers go into the session's outgoing bytes;
// what it shows and logs goes to the session's context.
#pragma once

#include <cstdint>
#include <string>

#include "standin/session.h"

// Takes the handshake: refuses a client id that the session's plan names,
// otherwise answers READY (or holds it back, as planned). Returns false
// when the connection should end.
bool answer_handshake(Session* session, const SessionContext& context, int32_t opcode,
                      const std::string& payload, int64_t now_ms);

// Answers one frame after the handshake. Returns false when the connection
// should end.
bool answer_frame(Session* session, const SessionContext& context, int32_t opcode, const std::string& payload,
                  int64_t now_ms);

// Sends READY, held back until now.
void send_ready(Session* session, const SessionContext& context);

// Queues a flood of events, in frames of at most 16 KiB.
void flood(Session* session, uint32_t bytes);

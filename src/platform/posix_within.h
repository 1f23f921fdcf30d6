// What the POSIX platform's two files (the agent's posix.cpp and the
// doctor's posix_doctor.cpp) share: opening files, folders and Discord's
// sockets as another root than this program's own sees them, as the doctor
// looks where an agent inside a launcher's sandbox looks. Private to the
// platform.
#pragma once

#include "platform/platform.h"

// The root a path is resolved in: -1 for this program's own; otherwise a
// folder's descriptor that stands for "/", within which every path, and
// every link met on the way, is resolved and stays (openat2's
// RESOLVE_IN_ROOT).
constexpr int OWN_ROOT = -1;

// Opens path as open(2) does, within root. Returns the descriptor, or -1
// with errno set.
int open_within(int root, const char* path, int flags);

// list_endpoint_folders and open_endpoint, within root, with runtime_folder
// (a path within root) as the runtime folder.
void list_endpoint_folders_within(int root, const char* runtime_folder, EndpointFolders* folders);
Handle open_endpoint_within(int root, const EndpointFolder& folder, int index, EndpointLook* look);

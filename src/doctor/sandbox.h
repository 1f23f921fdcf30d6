// What a launcher's Flatpak sandbox lets in of Discord's places, and what a
// player runs to let in the rest. Pure: the sandbox itself is the
// platform's to find.
#pragma once

#include <cstddef>

// The places of Discord's that a sandbox may let in, each by a grant of its own.
enum class DiscordPlace { NATIVE, FLATPAK, VESKTOP };
constexpr int DISCORD_PLACE_COUNT = 3;

// The filesystem grant that lets a place in, as flatpak override takes it:
// xdg-run/discord-ipc-0 for a Discord installed from a package (a pattern
// such as discord-ipc-* does not work), and the Flatpaks' folders below the
// runtime folder, made if missing.
const char* grant_of(DiscordPlace place);

// Which places a Flatpak's filesystems= lets in: an entry lets in its own
// folder and all below it, whatever it ends in (:ro, :rw, :create); one
// that starts with ! takes back what an earlier one let in.
void places_let_in(const char* filesystems, bool let_in[DISCORD_PLACE_COUNT]);

// The launcher a known app id is ("Steam"), or null.
const char* launcher_of(const char* app_id);

// The command that lets place in to the Flatpak app_id, into command.
void override_command(DiscordPlace place, const char* app_id, char* command, size_t capacity);

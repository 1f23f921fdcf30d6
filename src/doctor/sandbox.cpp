// The places of Discord's that a Flatpak sandbox lets in, read from the
// grants it lists, and the commands that let in the others.
#include "doctor/sandbox.h"

#include <cstdio>
#include <cstring>

namespace {

// Below the runtime folder, as Flatpak names it.
const char* const PLACE_PATHS[DISCORD_PLACE_COUNT] = {
    "xdg-run/discord-ipc-0",
    "xdg-run/app/com.discordapp.Discord",
    "xdg-run/.flatpak/dev.vencord.Vesktop",
};
const char* const PLACE_GRANTS[DISCORD_PLACE_COUNT] = {
    "xdg-run/discord-ipc-0",
    "xdg-run/app/com.discordapp.Discord:create",
    "xdg-run/.flatpak/dev.vencord.Vesktop:create",
};

struct Launcher {
  const char* app_id;
  const char* name;
};
const Launcher LAUNCHERS[] = {
    {"com.valvesoftware.Steam", "Steam"},
    {"com.heroicgameslauncher.hgl", "Heroic"},
    {"net.lutris.Lutris", "Lutris"},
    {"com.usebottles.bottles", "Bottles"},
};

// True when the entry (length bytes, its mode already taken off) is path or
// a folder above it.
bool lets_in(const char* entry, size_t length, const char* path) {
  while (length > 0 && entry[length - 1] == '/') --length;
  return length > 0 && strncmp(entry, path, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

}  // namespace

const char* grant_of(DiscordPlace place) { return PLACE_GRANTS[static_cast<int>(place)]; }

void places_let_in(const char* filesystems, bool let_in[DISCORD_PLACE_COUNT]) {
  for (int place = 0; place < DISCORD_PLACE_COUNT; ++place) let_in[place] = false;
  for (const char* entry = filesystems; *entry != '\0';) {
    const size_t length = strcspn(entry, ";");
    const bool taken_back = entry[0] == '!';
    const char* path = taken_back ? entry + 1 : entry;
    size_t path_length = length - (taken_back ? 1 : 0);
    // The mode, after the last colon.
    for (size_t at = path_length; at > 0; --at) {
      if (path[at - 1] == ':') {
        path_length = at - 1;
        break;
      }
    }
    for (int place = 0; place < DISCORD_PLACE_COUNT; ++place) {
      if (lets_in(path, path_length, PLACE_PATHS[place])) let_in[place] = !taken_back;
    }
    entry += length;
    if (*entry == ';') ++entry;
  }
}

const char* launcher_of(const char* app_id) {
  for (const Launcher& launcher : LAUNCHERS) {
    if (strcmp(app_id, launcher.app_id) == 0) return launcher.name;
  }
  return nullptr;
}

void override_command(DiscordPlace place, const char* app_id, char* command, size_t capacity) {
  snprintf(command, capacity, "flatpak override --user --filesystem=%s %s", grant_of(place), app_id);
}

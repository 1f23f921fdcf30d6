// What the doctor says in English, the language it falls back on.
#include "doctor/sentences.h"

namespace {

// Only exactly 1 is ONE; 0, 2 and every other count are MANY. So 1 gives "1 character" and 0 gives
// "0 characters". English never picks FEW, and its FEW entry repeats MANY's text.
PluralForm english_plural(unsigned long long n) { return n == 1 ? PluralForm::ONE : PluralForm::MANY; }

// Pairs each Say key with a printf-style format. Its conversions (%u, %s, %d, %zu, %lld) must
// match the arguments the caller passes for that key. Adjacent literals join into one string, so
// only "\n" breaks a line. The three LABEL_ entries are each 8 characters wide, so the values that
// follow them line up. START_ELAPSED pads minutes and seconds to two digits: 1, 2 and 5 give
// "1:02:05".
const Sentence SENTENCES[] = {
    {Say::USAGE,
     "usage: brellvik-presence-doctor [<client-id> [<status-file>]] [--hold <seconds>] [--game <pid>]\n"
     "                                [--language <code>]\n"
     "Without a client id it reports on every agent that runs for you now.\n"},
    {Say::AGENT_REPORT, "\nAgent %d of %d\n"},
    {Say::STEP_AGENT, "0. The agent\n"},
    {Say::AGENT_RUNS, "   It runs (process %u) for the game %s (process %u).\n"},
    {Say::AGENT_RUNS_FOR_WINE,
     "   It runs (process %u) for a game under Wine, as long as the Windows agent that started it holds\n"
     "   the lock file %s.\n"},
    {Say::AGENT_UNREADABLE, "   An agent runs (process %u), but its command line cannot be read.\n"},
    {Say::AGENT_COMMAND_LINE_CUT,
     "   Its command line is too long to read whole: what follows takes the part that could be read.\n"},
    {Say::AGENT_SEEN_FROM_ITS_SIDE,
     "   It runs in a view of files and processes of its own (a launcher's sandbox, or a container):\n"
     "   everything below is looked at from its side, as it sees it.\n"},
    {Say::AGENT_RUNS_IN_ITS_VIEW,
     "   It runs (process %u) for the game %s (process %u in its own view, %u here).\n"},
    {Say::AGENT_GAME_NOT_SEEN,
     "   It runs (process %u) for the game that its own view numbers %u, which cannot be found from here:\n"
     "   whether the agent can wait on it cannot be checked from outside.\n"},
    {Say::AGENT_VIEW_REFUSED,
     "   It runs (process %u) in a sandbox or container of its own, which this doctor cannot look into\n"
     "   from here, so it cannot tell what the agent sees. Run the doctor inside it: the doctor beside\n"
     "   the agent, %s, started from inside (for a launcher's Flatpak: flatpak run --command=<that path>\n"
     "   <the launcher's app id>; flatpak ps lists the app ids).\n"},
    {Say::AGENT_UNDER_WINE,
     "   The game's Windows agent runs under Wine (process %u). A Windows program cannot reach a Discord\n"
     "   on Linux: the agent hands Discord to the Linux agent beside it, and no Linux agent runs for it.\n"},
    {Say::LINUX_AGENT_PLACE_UNKNOWN,
     "   Where the Linux agent belongs cannot be told from the Windows agent's own path, %s.\n"},
    {Say::LINUX_AGENT_MISSING,
     "   The Linux agent is missing: it belongs at %s\n"
     "   (brellvik-presence from the release zip, beside brellvik-presence.exe; the game's installer\n"
     "   should put it there). Without it, nothing reaches a Discord on Linux.\n"},
    {Say::LINUX_AGENT_THERE,
     "   The Linux agent is in its place: %s\n"
     "   The Windows agent starts it when it looks for Discord and finds none of Wine's own: a minute\n"
     "   after its last start at the soonest, and, after one that ended within seconds, up to an hour\n"
     "   later. Restart the game to have it started at once. What follows is what it will find.\n"},
    {Say::GAME_UNDER_WINE,
     "   The game runs under Wine: its Windows process %u cannot be checked from Linux.\n"},
    {Say::AGENT_NONE,
     "   The agent is not running, so nothing reaches Discord. What to check, in this order:\n"},
    {Say::AGENT_NONE_GAME,
     "   1. Is the game running? Start it, and once you are in the game, run this doctor again.\n"},
    {Say::AGENT_NONE_PROGRAM_MISSING,
     "   2. The agent is missing: %s\n"
     "      The game keeps it there, beside this doctor. An antivirus program may have quarantined it:\n"
     "      restore it from the quarantine and allow it, then start the game again.\n"},
    {Say::AGENT_NONE_PROGRAM_THERE, "   2. The agent is in its place: %s\n"},
    {Say::AGENT_NONE_NOT_STARTED,
     "   3. The game did not start it: send this report to the game's support.\n"},
    {Say::AGENTS_LEFT_OUT, "\n(agents this report leaves out: %d)\n"},
    {Say::STEP_GAME, "0. The game\n"},
    {Say::GAME_WAITABLE, "   The game: the agent can wait on process %u.\n"},
    {Say::GAME_NOT_WAITABLE,
     "   The game: the agent cannot wait on process %u (no such process, or no access), so it ends at\n"
     "   once with exit code 2. Is it the game's pid? On Windows, an anti-cheat that protects the game can\n"
     "   strip the rights another program needs to wait on it; the agent then cannot run beside it.\n"},
    {Say::STEP_DISCORD, "1. Discord\n"},
    {Say::PROTON_CONTAINER,
     "   Proton runs the game in a container (the Steam Linux Runtime), which sees only the Discord\n"
     "   sockets that existed when the game started. So: start Discord before the game; after restarting\n"
     "   Discord, restart the game too; a Flatpak Discord is seen through the link\n"
     "   $XDG_RUNTIME_DIR/discord-ipc-0 -> app/com.discordapp.Discord/discord-ipc-0 that Flatpak "
     "suggests.\n"},
    {Say::SANDBOX_FLATPAK,
     "   The agent runs inside the Flatpak sandbox of %s.\n"
     "   It reaches only the places of Discord's that the sandbox lets in. A socket let in is not renewed\n"
     "   when Discord restarts: after restarting Discord, restart the launcher.\n"},
    {Say::AN_APP, "an app that does not say which it is"},
    {Say::SANDBOX_LETS_IN, "   It lets in %s.\n"},
    {Say::SANDBOX_LETS_IN_NONE, "   It lets in none of Discord's places.\n"},
    {Say::SANDBOX_SNAP,
     "   The agent runs inside the Snap %s, which has no way to reach Discord's socket, and no setting\n"
     "   lets it in. Install the launcher from your distribution's packages or from Flathub instead:\n"
     "   either can reach Discord.\n"},
    {Say::PLACE_NATIVE, "a Discord installed from a package or a download (its socket discord-ipc-0)"},
    {Say::PLACE_FLATPAK, "Discord's Flatpak"},
    {Say::PLACE_VESKTOP, "Vesktop's Flatpak"},
    {Say::FOLDER_EMPTY, "   %s: no discord-ipc-N there\n"},
    {Say::FOUND_NOTHING, "   %s: nothing there\n"},
    {Say::FOUND_DANGLING_LINK,
     "   %s: a link to %s, which leads nowhere.\n"
     "   It is usually a Flatpak Discord's socket linked here while that Discord does not run: its socket\n"
     "   is there only while it runs. Start that Discord, or remove the link if you use another one. Some\n"
     "   versions of Steam's container for Proton games refuse to start a game while such a link is "
     "there.\n"},
    {Say::FOUND_REFUSED, "   %s: a socket that takes no connections (left by a Discord that has quit)\n"},
    {Say::FOUND_REFUSED_BOUND_INTO_CONTAINER,
     "   %s: a socket that takes no connections, bound into this container when the game started:\n"
     "   Discord was restarted after the game started, and the game still sees the old socket;\n"
     "   restart the game\n"},
    {Say::FOUND_BUSY, "   %s: busy: every connection is in use\n"},
    {Say::FOUND_ACCESS_DENIED_PIPE,
     "   %s: access denied: Discord runs with other rights than this program, e.g. as administrator;\n"
     "   start both the same way\n"},
    {Say::FOUND_ACCESS_DENIED_SOCKET,
     "   %s: access denied: the socket or its folder belongs to another user\n"},
    {Say::FOUND_OTHER_USER, "   %s: a socket of another user: the agent never talks to it\n"},
    {Say::FOUND_OTHER_SESSION,
     "   %s: a pipe served in another Windows session (another signed-in user's Discord): the agent\n"
     "   never talks to it\n"},
    {Say::FOUND_DISCORD, "   %s: Discord is here and takes connections\n"},
    {Say::FOUND_FAILED, "   %s: cannot be opened\n"},
    {Say::FOLDERS_LEFT_OUT, "   (folders left out, which the agent does not look into either: %d)\n"},
    {Say::NO_DISCORD,
     "   No Discord found. Is the Discord desktop app running, signed in, on this machine and for this\n"
     "   user? Discord in a web browser has no local connection that a game can reach.\n"},
    {Say::NO_DISCORD_IN_CONTAINER,
     "   Started after the game, Discord stays out of its container: restart the game.\n"},
    {Say::SANDBOX_TO_LET_IN, "   To let in %s,\n   run this, then restart the launcher:\n      %s\n"},
    {Say::SANDBOX_TO_LET_IN_SOCKET,
     "   To let in %s,\n   run this, then restart the launcher, with Discord already running (the socket is\n"
     "   let in as it is when the launcher starts):\n      %s\n"},
    {Say::SANDBOX_NO_APP_ID,
     "   The sandbox does not say which app it is, so no command to let Discord in is given here: one\n"
     "   without the launcher's app id would change every app's permissions. flatpak ps lists the app\n"
     "   ids of the apps that run.\n"},
    {Say::WINE_ASKS_LINUX_DOCTOR,
     "   No Discord pipe here. This is Wine on a Linux host: the agent then hands Discord to the Linux\n"
     "   agent beside it, which looks for Discord on the Linux side. The Linux doctor looks there too:\n\n"},
    {Say::LINUX_DOCTOR_MISSING,
     "   The Linux doctor is missing: it belongs at %s\n"
     "   (brellvik-presence-doctor from the release zip, beside this program). The Linux agent\n"
     "   brellvik-presence belongs beside brellvik-presence.exe the same way: without it, nothing\n"
     "   reaches a Discord on the Linux side.\n"},
    {Say::LINUX_DOCTOR_FAILED, "   The Linux doctor at %s could not be run, or ended without a result.\n"},
    {Say::STEP_HANDSHAKE, "2. Handshake as application %s\n"},
    {Say::HANDSHAKE_BROKE, "   Discord did not take the handshake: the connection broke at once.\n"},
    {Say::READY_SIGNED_IN, "   READY: Discord answers, signed in as %s\n"},
    {Say::READY_SIGNED_IN_SHOWN_AS, "   READY: Discord answers, signed in as %s (shown as %s)\n"},
    {Say::READY_NO_NAME, "   READY: Discord answers.\n"},
    {Say::CLOSED_BY_DISCORD, "   Discord closed the connection: CLOSE %s %s\n"},
    {Say::CLIENT_ID_UNKNOWN,
     "   Discord does not know this client id: check the application id in the Discord developer portal\n"},
    {Say::HUNG_UP, "   Discord hung up without answering.\n"},
    {Say::NO_READY,
     "   No READY within %u s: Discord is there but does not answer (it may still be starting).\n"},
    {Say::STEP_STATUS_FILE, "3. Status file %s\n"},
    {Say::STATUS_FILE_FROM_WORKING_FOLDER, "   (a path from the agent's working folder, %s)\n"},
    {Say::STATUS_FILE_UNREADABLE,
     "   Cannot be opened (missing, or no access): the agent shows \"%s\" and \"%s\" from the time it\n"
     "   started. Is this the path the game writes, and does the game write it?\n"},
    {Say::LINE_SPILLS,
     "   line %u is longer than 254 bytes with its line end: what does not fit spills into the next line,\n"
     "   and the lines after it move down\n"},
    {Say::LABEL_DETAILS, "details "},
    {Say::LABEL_STATE, "state   "},
    {Say::LABEL_START, "start   "},
    {Say::TEXT_EMPTY, ": empty, so Discord shows \"%s\"\n"},
    {Say::TEXT_ONLY_A_CUT_CHARACTER, ": only a character cut short, so Discord shows \"%s\"\n"},
    {Say::TEXT_LENGTH_ONE, ": %zu character"},
    {Say::TEXT_LENGTH_FEW, ": %zu characters"},
    {Say::TEXT_LENGTH_MANY, ": %zu characters"},
    {Say::TEXT_NOT_UTF8, "; bytes that are not UTF-8 from byte %zu on (Discord shows them as \xEF\xBF\xBD)"},
    {Say::TEXT_CUT, "; Discord takes at most %zu, so it is cut to %s"},
    {Say::TEXT_SPACE_ADDED, "; Discord needs at least 2, so a space is added"},
    {Say::TEXT_CUT_CHARACTER_DROPPED, "; it ends in a character cut short, which is dropped"},
    {Say::TEXT_AS_IS, ", shown as it is"},
    {Say::START_NONE, ": none, so the agent uses the time it started\n"},
    {Say::START_NOT_A_NUMBER, ": not a number (or 0), so the agent uses the time it started\n"},
    {Say::START_IN_THE_FUTURE, ": %lld s in the future; Discord shows no time until then\n"},
    {Say::START_ELAPSED, ": Discord shows %lld:%02lld:%02lld elapsed\n"},
    {Say::STEP_ACTIVITY, "4. Activity\n"},
    {Say::ACTIVITY_SENT, "   sent: %s\n"},
    {Say::ACTIVITY_CONNECTION_CLOSED, "   Discord closed the connection before it took the activity.\n"},
    {Say::ACTIVITY_TAKEN, "   Discord took it: your Discord profile shows it now.\n"},
    {Say::BUTTONS_HIDDEN_FROM_YOU,
     "   Discord never shows the activity's buttons on your own profile, only to others. To see them,\n"
     "   look at your profile from a friend's account, or from a second account of your own.\n"},
    {Say::PROFILE_SHOWS_NOTHING,
     "   If your profile shows nothing: turn on \"Share your detected activities with others\" in Discord's\n"
     "   User Settings > Activity Privacy. If it shows no picture: the image key \"%s\" must be uploaded\n"
     "   to the application's Rich Presence art assets in the Discord developer portal.\n"},
    {Say::ACTIVITY_REFUSED, "   Discord refused it: ERROR %s %s\n"},
    {Say::ACTIVITY_REFUSED_ADVICE,
     "   Discord shows nothing for an activity it refuses. Its message names the field; the texts\n"
     "   come from the status file, the rest from the agent's build (src/activity/texts.h and the\n"
     "   button addresses).\n"},
    {Say::ACTIVITY_NO_ANSWER, "   No answer to it within %u s.\n"},
    {Say::STEP_HOLD, "5. Keeping it shown for %u s: look at your Discord profile now.\n"},
    {Say::HOLD_CONNECTION_CLOSED, "   Discord closed the connection meanwhile.\n"},
    {Say::HOLD_DONE, "   Closed the connection: Discord clears the activity.\n"},
    {Say::REPORT_SAVED,
     "\nThis report is saved in %s\n"
     "Send that file to the game's support when you ask for help.\n"},
    {Say::REPORT_NOT_SAVED, "\nThis report could not be saved as %s.\n"},
    {Say::PRESS_ENTER_TO_CLOSE, "\nPress Enter to close.\n"},
    {Say::PRESS_ENTER_OR_COPY, "\nPress Enter to close, or C to copy this report to the clipboard.\n"},
    {Say::REPORT_COPIED, "The report is in the clipboard: paste it into your message to support.\n"},
    {Say::REPORT_NOT_COPIED, "The report could not be copied to the clipboard.\n"},
};

}  // namespace

// The count is the table's size divided by one entry's size, worked out at compile time, so adding
// or removing a sentence needs no count to be changed. choose_language falls back on this language
// when the user's own code gives none.
const Language ENGLISH = {"en", SENTENCES, sizeof SENTENCES / sizeof SENTENCES[0], english_plural};

// End-to-end cases that exist only where Discord's endpoint is a socket in a
// runtime folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "e2e_harness.h"
#include "expected_wire.h"

// Where each Discord a Linux player runs keeps its socket, relative to the
// runtime folder, and which one the agent takes when several run: the
// runtime folder itself, then Flatpak apps' folders, then Flatpak apps'
// private runtime folders, then Snaps, each from index 0 to 9.
struct InstallCase {
  const char* name;
  std::vector<std::pair<std::string, int>> peers;  // folder and index of each Discord
  size_t taken;                                    // the one the agent talks to
};

// Named in a test's list by its name alone.
void PrintTo(const InstallCase& c, std::ostream* out) { *out << c.name; }

class DiscordInstalls : public EndToEnd, public testing::WithParamInterface<InstallCase> {};

TEST_P(DiscordInstalls, AgentFindsDiscordWhereItListens) {
  const InstallCase& c = GetParam();
  others_.reserve(c.peers.size());
  for (size_t i = 0; i < c.peers.size(); ++i) {
    const std::string folder = c.peers[i].first.empty() ? folder_ : path(c.peers[i].first);
    std::filesystem::create_directories(folder);
    others_.emplace_back();
    start_peer({"--folder", folder}, c.peers[i].second, &others_.back(),
               "peer-" + std::to_string(i) + ".txt");
  }
  start_game();
  write_status("d\ns\n5\n");
  start_agent_for_game();
  const std::string taken = "peer-" + std::to_string(c.taken) + ".txt";
  ASSERT_TRUE(wait_until([&] { return frames(taken).size() >= 2; }, 10000));
  EXPECT_EQ(frames(taken)[0].payload, R"({"v":1,"client_id":"42"})");
  for (size_t i = 0; i < c.peers.size(); ++i) {
    if (i != c.taken) EXPECT_EQ(count_events("connected", "peer-" + std::to_string(i) + ".txt"), 0u) << i;
  }
  end_game_and_expect_agent_exit();
}

INSTANTIATE_TEST_SUITE_P(
    LinuxDiscords, DiscordInstalls,
    testing::Values(InstallCase{"Flatpak", {{"app/com.discordapp.Discord", 0}}, 0},
                    InstallCase{"FlatpakCanary", {{"app/com.discordapp.DiscordCanary", 0}}, 0},
                    InstallCase{"FlatpakPtb", {{"app/com.discordapp.DiscordPTB", 2}}, 0},
                    InstallCase{"Snap", {{"snap.discord", 0}}, 0},
                    InstallCase{"SnapCanary", {{"snap.discord-canary", 1}}, 0},
                    InstallCase{"VesktopFlatpak", {{".flatpak/dev.vencord.Vesktop/xdg-run", 0}}, 0},
                    InstallCase{"RuntimeFolderFirstAtAnyIndex",
                                {{"snap.discord", 0}, {".flatpak/dev.vencord.Vesktop/xdg-run", 0}, {"", 9}},
                                2},
                    InstallCase{"FlatpakAppsThenTheirRuntimeFoldersThenSnaps",
                                {{"snap.discord-canary", 0},
                                 {".flatpak/dev.vencord.Vesktop/xdg-run", 0},
                                 {"app/com.discordapp.DiscordPTB", 3}},
                                2},
                    InstallCase{"PrivateRuntimeFoldersBeforeSnaps",
                                {{"snap.discord", 0}, {".flatpak/dev.vencord.Vesktop/xdg-run", 4}},
                                1}),
    [](const testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.name); });

// A desktop with many Flatpak apps, each with its folder in app/ and its
// private runtime folder in .flatpak/, none of which holds a socket: Discord
// is found wherever it is, by the agent and by the doctor.
struct CrowdCase {
  const char* name;
  int apps;
  std::string discord;  // its folder, below the runtime folder
};

void PrintTo(const CrowdCase& c, std::ostream* out) { *out << c.name; }

class CrowdedDesktops : public EndToEnd, public testing::WithParamInterface<CrowdCase> {};

TEST_P(CrowdedDesktops, EveryDiscordIsFound) {
  const CrowdCase& c = GetParam();
  for (int app = 0; app < c.apps; ++app) {
    char id[64];
    snprintf(id, sizeof id, "com.example.Game%03d", app);
    std::filesystem::create_directories(path(std::string("app/") + id + "/pulse"));
    std::filesystem::create_directories(path(std::string(".flatpak/") + id + "/xdg-run/pipewire-0"));
  }
  std::filesystem::create_directories(path(c.discord));
  start_peer({"--folder", path(c.discord)});
  start_game();
  write_status("Exploring\nLevel 12\n1765580000\n");
  start_agent_for_game();
  ASSERT_TRUE(wait_for_frames(2, 10000)) << "the agent did not find Discord";
  EXPECT_EQ(frames()[0].payload, R"({"v":1,"client_id":"42"})");

  const DoctorRun doctor = run_doctor({"42", "--hold", "0", "--language", "en"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.report;
  EXPECT_NE(doctor.report.find(path(c.discord) + "/discord-ipc-0: Discord is here"), std::string::npos)
      << doctor.report;
  EXPECT_EQ(doctor.report.find("folders left out"), std::string::npos) << doctor.report;
  // Only the places that hold a socket are named, and the runtime folder.
  EXPECT_EQ(doctor.report.find("com.example.Game"), std::string::npos) << doctor.report;
  end_game_and_expect_agent_exit();
}

INSTANTIATE_TEST_SUITE_P(
    LinuxDiscords, CrowdedDesktops,
    testing::Values(CrowdCase{"FortyAppsAndVesktop", 40, ".flatpak/dev.vencord.Vesktop/xdg-run"},
                    CrowdCase{"FortyAppsAndCanary", 40, "app/com.discordapp.DiscordCanary"},
                    CrowdCase{"FortyAppsAndASnap", 40, "snap.discord"},
                    CrowdCase{"TwoHundredAppsAndVesktop", 200, ".flatpak/dev.vencord.Vesktop/xdg-run"},
                    CrowdCase{"TwoHundredAppsAndCanary", 200, "app/com.discordapp.DiscordCanary"},
                    CrowdCase{"TwoHundredAppsAndASnap", 200, "snap.discord"}),
    [](const testing::TestParamInfo<CrowdCase>& info) { return std::string(info.param.name); });

// What real Discord hides from a player, told by the doctor: a link that a
// player made to a Flatpak Discord's socket leads nowhere while that
// Discord does not run, and Discord is found where Vesktop's Flatpak keeps
// its socket.
TEST_F(EndToEnd, DoctorNamesADanglingLinkAndFindsVesktopsFlatpak) {
  std::filesystem::create_directories(path("app/com.discordapp.Discord"));
  std::filesystem::create_symlink("app/com.discordapp.Discord/discord-ipc-0", path("discord-ipc-0"));
  const std::string vesktop = path(".flatpak/dev.vencord.Vesktop/xdg-run");
  std::filesystem::create_directories(vesktop);
  start_peer({"--folder", vesktop});
  write_status("Exploring\nLevel 12\n1765580000\n");
  struct Case {
    const char* language;
    std::string link, found;
  } cases[] = {
      {"en",
       folder_ + "/discord-ipc-0: a link to app/com.discordapp.Discord/discord-ipc-0, which leads nowhere",
       vesktop + "/discord-ipc-0: Discord is here and takes connections"},
      {"pl",
       folder_ +
           "/discord-ipc-0: dowiązanie do app/com.discordapp.Discord/discord-ipc-0, które prowadzi donikąd",
       vesktop + "/discord-ipc-0: Discord jest tutaj i przyjmuje połączenia"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    const DoctorRun doctor = run_doctor({"42", status_path_, "--hold", "0", "--language", c.language});
    EXPECT_EQ(doctor.exit_code, 0) << doctor.report;
    EXPECT_NE(doctor.report.find(c.link), std::string::npos) << doctor.report;
    EXPECT_NE(doctor.report.find(c.found), std::string::npos) << doctor.report;
  }
}

// The doctor speaks the language the system names for messages (LC_ALL,
// else LC_MESSAGES, else LANG), unless --language says otherwise.
TEST_F(EndToEnd, DoctorTakesTheSystemsLanguageUnlessAsked) {
  start_peer();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> asked;
    bool polish;
  } cases[] = {
      {"LANG", {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "pl_PL.UTF-8"}}, {}, true},
      {"LC_MESSAGES before LANG",
       {{"LC_ALL", ""}, {"LC_MESSAGES", "pl_PL.UTF-8"}, {"LANG", "en_US.UTF-8"}},
       {},
       true},
      {"LC_ALL before both",
       {{"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "pl_PL"}, {"LANG", "pl_PL"}},
       {},
       false},
      {"a language it does not speak", {{"LC_ALL", "de_DE.UTF-8"}}, {}, false},
      {"the C locale", {{"LC_ALL", "C.UTF-8"}}, {}, false},
      {"--language en over a Polish system", {{"LC_ALL", "pl_PL.UTF-8"}}, {"--language", "en"}, false},
      {"--language pl over an English one", {{"LC_ALL", "en_US.UTF-8"}}, {"--language", "pl"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"42", "--hold", "0"};
    arguments.insert(arguments.end(), c.asked.begin(), c.asked.end());
    const DoctorRun doctor = run_doctor(arguments, c.environment);
    EXPECT_EQ(doctor.exit_code, 0) << doctor.report;
    EXPECT_NE(doctor.report.find(c.polish ? "Discord ją przyjął" : "Discord took it"), std::string::npos)
        << doctor.report;
  }
}

// On a shared /tmp anyone can create discord-ipc-0 first; the agent must not
// tell such a listener anything and goes on to the player's own Discord.
TEST_F(EndToEnd, SocketOfAnotherUserGetsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a stand-in as another user";
  constexpr int NOBODY = 65534;
  std::filesystem::permissions(folder_, std::filesystem::perms::all);
  SpawnOptions as_nobody;
  as_nobody.user_id = NOBODY;
  start_peer({}, 0, &other_peer_, "stranger.txt", as_nobody);
  start_peer({}, 1);
  start_game();
  write_status("Exploring\nLevel 12\n5\n");
  start_agent_for_game();
  ASSERT_TRUE(wait_for_frames(2, 10000));
  EXPECT_EQ(frames()[0].payload, R"({"v":1,"client_id":"42"})");
  EXPECT_GE(count_events("connected", "stranger.txt"), 1u);
  EXPECT_TRUE(frames("stranger.txt").empty());
  end_game_and_expect_agent_exit();
}

namespace {

// Takes a POSIX write lock on byte 0 of the file, as Wine shows the Windows
// agent's lock to Linux. Returns the descriptor, or -1.
int lock_first_byte(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);  // inheritable on purpose
  struct flock first {};
  first.l_type = F_WRLCK;
  first.l_whence = SEEK_SET;
  first.l_len = 1;
  if (fd >= 0 && fcntl(fd, F_SETLK, &first) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether some process holds a write lock on the given byte of the file, as
// the kernel lists it. Opening and closing the file here to ask would drop
// this process's own POSIX locks on it.
bool byte_locked(const std::string& path, off_t byte) {
  struct stat about {};
  if (stat(path.c_str(), &about) != 0) return false;
  FILE* locks = fopen("/proc/locks", "r");
  if (locks == nullptr) return false;
  bool locked = false;
  char line[256];
  while (!locked && fgets(line, sizeof line, locks) != nullptr) {
    char kind[16], mode[16];
    unsigned long long inode = 0;
    long long start = 0;
    char end[24];
    // 1: OFDLCK  ADVISORY  WRITE -1 08:01:1234 1 1
    if (sscanf(line, "%*s %15s %*s %15s %*s %*x:%*x:%llu %lld %23s", kind, mode, &inode, &start, end) != 5)
      continue;
    const long long last = strcmp(end, "EOF") == 0 ? INT64_MAX : atoll(end);
    locked = inode == about.st_ino && strcmp(mode, "WRITE") == 0 && start <= byte && byte <= last;
  }
  fclose(locks);
  return locked;
}

}  // namespace

// The second way of starting the Linux agent: it lives as long as someone
// else holds byte 0 of the file it is given, and never longer; it holds
// byte 1 meanwhile, so that its starter can see it live; and it leaves the
// file, which is not its own, where it is.
TEST_F(EndToEnd, FollowingALockFileNeverOutlivesIt) {
  start_peer();
  write_status("Exploring\nLevel 12\n1765580000\n");
  const std::string lock = path("game.lock");
  auto agent_for_lock = [&] { return start_agent({"42", "lock:" + lock, status_path_}); };

  {
    SCOPED_TRACE("a missing file: ends at once");
    Child agent = agent_for_lock();
    ASSERT_TRUE(wait_for_exit(&agent, 2000));
    EXPECT_EQ(agent.exit_code, 2);
  }
  {
    SCOPED_TRACE("a file no one locks: ends at once, and leaves it");
    FILE* file = fopen(lock.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fclose(file);
    Child agent = agent_for_lock();
    ASSERT_TRUE(wait_for_exit(&agent, 2000));
    EXPECT_EQ(agent.exit_code, 2);
    EXPECT_TRUE(std::filesystem::exists(lock));
  }
  {
    SCOPED_TRACE("the lock is released: ends within moments, and leaves the file");
    int held = lock_first_byte(lock);
    ASSERT_GE(held, 0);
    const int64_t started_ms = wall_ms();
    agent_ = agent_for_lock();
    // Its first tick comes at once, not after a wait.
    ASSERT_TRUE(wait_for_frames(2, 2500));
    EXPECT_LT(wall_ms() - started_ms, 2500);
    EXPECT_NE(frames()[1].payload.find("\"pid\":" + std::to_string(agent_.pid) + ","), std::string::npos)
        << frames()[1].payload;
    EXPECT_TRUE(byte_locked(lock, 1)) << "the agent does not show that it lives";
    // One Linux agent per lock: a second one for the same file ends at once.
    Child second = agent_for_lock();
    ASSERT_TRUE(wait_for_exit(&second, 2000));
    EXPECT_EQ(second.exit_code, 2);
    // What it inherited beyond the standard three is closed: no descriptor
    // of the agent's names this test's lock file twice.
    int links_to_lock = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(agent_.pid) + "/fd")) {
      std::error_code error;
      links_to_lock += std::filesystem::read_symlink(entry.path(), error).string() == lock;
    }
    EXPECT_EQ(links_to_lock, 1) << "the agent kept an inherited descriptor";
    struct flock none {};
    none.l_type = F_UNLCK;
    none.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(held, F_SETLK, &none), 0);
    EXPECT_TRUE(wait_for_exit(&agent_, 1500)) << "the agent outlived the lock";
    EXPECT_EQ(agent_.exit_code, 0);
    EXPECT_TRUE(std::filesystem::exists(lock)) << "the agent removed a file that is not its own";
    EXPECT_FALSE(byte_locked(lock, 1));
    close(held);
  }
  {
    SCOPED_TRACE("someone else waits for a read lock, and gets it: ends within moments all the same");
    int held = lock_first_byte(lock);
    ASSERT_GE(held, 0);
    // The reader waits first, so that it is the first to be woken.
    pid_t reader = fork();
    if (reader == 0) {
      int fd = open(lock.c_str(), O_RDONLY);
      struct flock shared {};
      shared.l_type = F_RDLCK;
      shared.l_whence = SEEK_SET;
      shared.l_len = 1;
      if (fd < 0 || fcntl(fd, F_SETLKW, &shared) != 0) _exit(1);
      for (;;) pause();
    }
    pause_ms(200);
    agent_ = agent_for_lock();
    ASSERT_TRUE(wait_until([&] { return byte_locked(lock, 1); }, 2000));
    EXPECT_EQ(std::filesystem::status(lock).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "the lock file is not private to the user";
    struct flock none {};
    none.l_type = F_UNLCK;
    none.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(held, F_SETLK, &none), 0);
    EXPECT_TRUE(wait_for_exit(&agent_, 1500)) << "a reader of the lock file kept the agent alive";
    EXPECT_EQ(agent_.exit_code, 0);
    EXPECT_EQ(waitpid(reader, nullptr, WNOHANG), 0) << "the reader did not get its lock";
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    close(held);
  }
  {
    SCOPED_TRACE("the holder is killed: ends within moments");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
      char done = lock_first_byte(lock) >= 0 ? 'y' : 'n';
      if (write(ready[1], &done, 1) != 1) _exit(1);
      for (;;) pause();
    }
    char done = 'n';
    ASSERT_EQ(read(ready[0], &done, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(done, 'y');
    agent_ = agent_for_lock();
    EXPECT_FALSE(wait_for_exit(&agent_, 1000)) << "the agent ended while the lock was held";
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(wait_for_exit(&agent_, 1500)) << "the agent outlived the lock's holder";
    EXPECT_EQ(agent_.exit_code, 0);
  }
}

// The Linux doctor inside the container Proton runs a game in, which binds
// Discord's sockets into itself when the game starts: made here with a
// mount namespace of its own, a bound socket and the runtime's marker.
TEST_F(EndToEnd, DoctorInsideProtonsContainer) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root and unshare";
  const std::string host = path("host"), container = path("container");
  std::filesystem::create_directories(host);
  std::filesystem::create_directories(container);
  // A socket left by a Discord that has quit since: it takes no connections.
  start_peer({"--folder", host}, 0, &other_peer_, "old.txt");
  kill_process(&other_peer_);
  std::filesystem::rename(host + "/discord-ipc-0", host + "/old-socket");
  start_peer({"--folder", host});
  write_status("Exploring\nLevel 12\n1765580000\n");

  struct Case {
    const char* name;
    std::string socket;  // bound into the container as its discord-ipc-0
    int expected_code;
    std::vector<std::string> words;
  } cases[] = {
      {"Discord runs",
       host + "/discord-ipc-0",
       0,
       {"Proton runs the game in a container", "Discord took it"}},
      {"Discord was restarted after the game started",
       host + "/old-socket",
       3,
       {"Proton runs the game in a container", "Discord was restarted after the game started",
        "restart the game"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bound = container + "/discord-ipc-0";
    FILE* target = fopen(bound.c_str(), "wb");
    ASSERT_NE(target, nullptr);
    fclose(target);
    const std::string script =
        "mount -t tmpfs none /run && mkdir /run/pressure-vessel && mount --bind -o ro \"$1\" \"$2\" && "
        "shift 2 && exec \"$@\"";
    SpawnOptions options;
    options.environment = {{"XDG_RUNTIME_DIR", container}, {"HOME", folder_}};
    const std::string report_path = path("container-" + std::to_string(++run) + ".txt");
    options.output_path = report_path;
    Child doctor = spawn_process(
        {"/usr/bin/unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", c.socket, bound,
         sibling_program("brellvik-presence-doctor"), "42", status_path_, "--hold", "0"},
        options);
    ASSERT_TRUE(wait_for_exit(&doctor, 15000));
    const std::string report = file_bytes(report_path);
    if (report.find("mount:") != std::string::npos) GTEST_SKIP() << "no mount namespace here: " << report;
    EXPECT_EQ(doctor.exit_code, c.expected_code) << report;
    for (const std::string& word : c.words)
      EXPECT_NE(report.find(word), std::string::npos) << word << "\n" << report;
  }
}

// The Linux agent a Windows agent under Wine starts follows a lock file, and
// may run from the copy that Windows agent made of it: the doctor finds it
// all the same, says what it follows, and takes its client id and status
// file.
TEST_F(EndToEnd, DoctorFindsALinuxAgentThatFollowsALock) {
  if (!play_as_a_user_of_its_own())
    GTEST_SKIP() << "needs root, to keep this test's agents from other tests'";
  start_peer();
  write_status("Exploring\nLevel 12\n1765580000\n");
  const std::string lock = path("brellvik-presence-abc.lock");
  FILE* file = fopen(lock.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fclose(file);
  ASSERT_EQ(chown(lock.c_str(), static_cast<uid_t>(player_user_), static_cast<gid_t>(player_user_)), 0);
  const int held = lock_first_byte(lock);
  ASSERT_GE(held, 0);
  // Named as the Windows agent names the copy it starts the Linux agent from.
  std::filesystem::copy_file(sibling_program("brellvik-presence"), path("brellvik-presence-abc.exe"));
  std::vector<std::string> argv = {path("brellvik-presence-abc.exe"), "987654321", "lock:" + lock,
                                   status_path_};
  SpawnOptions options = in_runtime_folder();
  agent_ = spawn_process(argv, options);
  ASSERT_TRUE(wait_for_frames(2, 2500));

  const DoctorRun doctor = run_doctor({"--hold", "0", "--language", "en"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.report;
  for (const std::string& words :
       std::vector<std::string>{"It runs (process " + std::to_string(agent_.pid) + ") for a game under Wine",
                                "holds\n   the lock file " + lock, "Handshake as application 987654321",
                                "Status file " + status_path_, "Discord took it"}) {
    EXPECT_NE(doctor.report.find(words), std::string::npos) << words << "\n" << doctor.report;
  }
  EXPECT_EQ(doctor.report.find("The game:"), std::string::npos) << "a game's pid where there is none";
  close(held);
  EXPECT_TRUE(wait_for_exit(&agent_, 1500)) << "the agent outlived the lock";
}

namespace {

// A sandbox as Flatpak makes one for a launcher's games, made here with
// bubblewrap: a root of its own, /.flatpak-info naming the app and what it
// grants, the app's private runtime folder as the runtime folder, and the
// places of Discord's it grants bound into that.
struct FlatpakSandbox {
  std::string app_id;
  std::string filesystems;          // as /.flatpak-info lists them
  std::vector<std::string> places;  // what it grants, below the runtime folder: bound in when there
};

// The doctor's report holds each of words and none of never.
void expect_report_says(const std::string& report, const std::vector<std::string>& words,
                        const std::vector<std::string>& never) {
  for (const std::string& part : words)
    EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
  for (const std::string& part : never)
    EXPECT_EQ(report.find(part), std::string::npos) << part << "\n" << report;
}

}  // namespace

class Sandboxes : public EndToEnd {
 protected:
  // The command line that runs program inside the sandbox; extra goes to
  // bubblewrap before it.
  std::vector<std::string> inside(const FlatpakSandbox& sandbox, const std::vector<std::string>& program,
                                  const std::vector<std::string>& extra = {}) {
    const std::string info = path(sandbox.app_id + ".flatpak-info");
    FILE* file = fopen(info.c_str(), "wb");
    if (file != nullptr) {
      if (!sandbox.app_id.empty()) {
        fprintf(file, "[Application]\nname=%s\nruntime=runtime/org.freedesktop.Platform/x86_64/24.08\n\n",
                sandbox.app_id.c_str());
      }
      fprintf(file, "[Context]\nshared=network;ipc;\nfilesystems=%s\n", sandbox.filesystems.c_str());
      fclose(file);
    }
    const std::string private_runtime =
        path(".flatpak/" + (sandbox.app_id.empty() ? std::string("unnamed") : sandbox.app_id) + "/xdg-run");
    std::filesystem::create_directories(private_runtime);
    std::filesystem::create_directories(path("home"));
    if (player_user_ >= 0) {
      for (const std::string& folder :
           {path(".flatpak"), private_runtime.substr(0, private_runtime.size() - 8), private_runtime,
            path("home")}) {
        if (chown(folder.c_str(), static_cast<uid_t>(player_user_), static_cast<gid_t>(player_user_)) != 0)
          ADD_FAILURE() << "cannot give " << folder << " to the player";
      }
    }
    const uid_t user = player_user_ >= 0 ? static_cast<uid_t>(player_user_) : geteuid();
    const std::string runtime = "/run/user/" + std::to_string(user);
    std::string build = program_folder();
    build.pop_back();
    std::vector<std::string> argv = {"/usr/bin/bwrap",
                                     "--ro-bind",
                                     "/usr",
                                     "/usr",
                                     "--symlink",
                                     "usr/lib",
                                     "/lib",
                                     "--symlink",
                                     "usr/lib64",
                                     "/lib64",
                                     "--symlink",
                                     "usr/bin",
                                     "/bin",
                                     "--proc",
                                     "/proc",
                                     "--dev",
                                     "/dev",
                                     "--ro-bind",
                                     build,
                                     build,
                                     "--ro-bind",
                                     info,
                                     "/.flatpak-info",
                                     "--bind",
                                     private_runtime,
                                     runtime,
                                     "--ro-bind",
                                     status_path_,
                                     status_path_,
                                     "--bind",
                                     path("home"),
                                     "/home/player",
                                     "--setenv",
                                     "XDG_RUNTIME_DIR",
                                     runtime,
                                     "--setenv",
                                     "HOME",
                                     "/home/player",
                                     "--setenv",
                                     "FLATPAK_ID",
                                     sandbox.app_id};
    if (sandbox.app_id.empty()) argv.insert(argv.end(), {"--unsetenv", "FLATPAK_ID"});
    for (const std::string& place : sandbox.places) {
      if (!std::filesystem::exists(path(place))) continue;
      argv.insert(argv.end(), {"--bind", path(place), runtime + "/" + place});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("--");
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
  }

  DoctorRun doctor_inside(const FlatpakSandbox& sandbox, const std::string& language) {
    static int run = 0;
    SpawnOptions options = in_runtime_folder();
    options.output_path = path("sandboxed-doctor-" + std::to_string(++run) + ".txt");
    options.no_input = true;
    Child doctor = spawn_process(inside(sandbox, {sibling_program("brellvik-presence-doctor"), "42", "--hold",
                                                  "0", "--language", language}),
                                 options);
    DoctorRun result{-1, ""};
    if (!wait_for_exit(&doctor, 20000)) kill_process(&doctor);
    result.exit_code = doctor.exit_code;
    result.report = file_bytes(options.output_path);
    return result;
  }
};

// Launchers from Flathub run the Windows game in their sandbox: the doctor
// there says whose sandbox it is and which of Discord's places it lets in,
// and, when no Discord is found, gives the command for each one it does not
// let in, and for none that it does. The agent inside publishes to what the
// sandbox lets in.
TEST_F(Sandboxes, DoctorAndAgentInsideALaunchersFlatpak) {
  if (geteuid() != 0 || access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "needs root and bubblewrap";
  write_status("Exploring\nLevel 12\n1765580000\n");
  const std::string flatpak_place = "app/com.discordapp.Discord";
  const std::string native_command = "flatpak override --user --filesystem=xdg-run/discord-ipc-0 ";
  const std::string flatpak_command =
      "flatpak override --user --filesystem=xdg-run/app/com.discordapp.Discord:create ";
  const std::string vesktop_command =
      "flatpak override --user --filesystem=xdg-run/.flatpak/dev.vencord.Vesktop:create ";
  struct Case {
    const char* name;
    FlatpakSandbox sandbox;
    bool native_runs, flatpak_runs;
    int expected_code;
    std::vector<std::string> english, polish, never;
  } cases[] = {
      {"Bottles grants nothing of Discord's",
       {"com.usebottles.bottles", "xdg-download;xdg-data/Steam:ro;", {}},
       true,
       true,
       3,
       {"inside the Flatpak sandbox of Bottles (com.usebottles.bottles)",
        "It lets in none of Discord's places", "To let in a Discord installed from a package",
        native_command + "com.usebottles.bottles", "To let in Discord's Flatpak",
        flatpak_command + "com.usebottles.bottles", "To let in Vesktop's Flatpak",
        vesktop_command + "com.usebottles.bottles"},
       {"w piaskownicy Flatpaka Bottles (com.usebottles.bottles)", "Nie wpuszcza żadnego z miejsc Discorda",
        "Aby wpuścić Flatpaka Vesktopa", vesktop_command + "com.usebottles.bottles"},
       {}},
      {"Lutris grants nothing of Discord's",
       {"net.lutris.Lutris", "home;", {}},
       true,
       false,
       3,
       {"sandbox of Lutris (net.lutris.Lutris)", native_command + "net.lutris.Lutris",
        flatpak_command + "net.lutris.Lutris", vesktop_command + "net.lutris.Lutris"},
       {"piaskownicy Flatpaka Lutris (net.lutris.Lutris)", native_command + "net.lutris.Lutris"},
       {}},
      {"Steam grants Discord's Flatpak, which runs",
       {"com.valvesoftware.Steam",
        "xdg-music:ro;xdg-run/app/com.discordapp.Discord:create;",
        {flatpak_place}},
       true,
       true,
       0,
       {"sandbox of Steam (com.valvesoftware.Steam)", "It lets in Discord's Flatpak.",
        "/app/com.discordapp.Discord/discord-ipc-0: Discord is here", "Discord took it"},
       {"Wpuszcza Flatpaka Discorda.", "Discord ją przyjął"},
       {"flatpak override"}},
      {"Heroic grants Discord's Flatpak, but Discord runs from a package",
       {"com.heroicgameslauncher.hgl", "xdg-run/app/com.discordapp.Discord:create", {flatpak_place}},
       true,
       false,
       3,
       {"sandbox of Heroic (com.heroicgameslauncher.hgl)", "It lets in Discord's Flatpak.",
        native_command + "com.heroicgameslauncher.hgl", vesktop_command + "com.heroicgameslauncher.hgl"},
       {"Wpuszcza Flatpaka Discorda.", native_command + "com.heroicgameslauncher.hgl"},
       {flatpak_command}},
      {"a launcher granted the native socket, which runs",
       {"org.example.Launcher",
        "xdg-run/discord-ipc-0;!xdg-run/app/com.discordapp.Discord",
        {"discord-ipc-0"}},
       true,
       false,
       0,
       {"sandbox of org.example.Launcher.\n", "It lets in a Discord installed from a package",
        "Discord took it"},
       {"Wpuszcza Discorda zainstalowanego z pakietu", "Discord ją przyjął"},
       {"flatpak override", "It lets in Discord's Flatpak"}},
      // A command without an app id would change every app's permissions.
      {"a launcher that does not say which app it is",
       {"", "xdg-download;", {}},
       true,
       false,
       3,
       {"sandbox of an app that does not say which it is", "does not say which app it is, so no command"},
       {"nie mówi, jaką jest aplikacją, więc nie podaję"},
       {"flatpak override", "override --user"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kill_process(&peer_);
    kill_process(&other_peer_);
    std::error_code ignored;
    std::filesystem::remove_all(path(".flatpak"), ignored);
    std::filesystem::remove_all(path("app"), ignored);
    if (c.native_runs) start_peer();
    if (c.flatpak_runs) {
      std::filesystem::create_directories(path(flatpak_place));
      start_peer({"--folder", path(flatpak_place)}, 0, &other_peer_, "flatpak.txt");
    }
    for (const char* language : {"en", "pl"}) {
      SCOPED_TRACE(language);
      const DoctorRun doctor = doctor_inside(c.sandbox, language);
      if (doctor.report.find("bwrap:") != std::string::npos)
        GTEST_SKIP() << "no sandbox here: " << doctor.report;
      EXPECT_EQ(doctor.exit_code, c.expected_code) << doctor.report;
      expect_report_says(doctor.report, std::string(language) == "en" ? c.english : c.polish, c.never);
    }
  }

  SCOPED_TRACE("the agent inside publishes to the native Discord the sandbox lets in");
  const size_t before = frames().size();
  start_game();
  SpawnOptions options = in_runtime_folder();
  options.output_path = path("agent-output.txt");
  agent_ = spawn_process(inside(cases[4].sandbox, {sibling_program("brellvik-presence"), "42",
                                                   std::to_string(game_.pid), status_path_}),
                         options);
  ASSERT_TRUE(wait_for_frames(before + 2, 10000));
  EXPECT_NE(frames().back().payload.find("\"pid\":" + std::to_string(game_.pid) + ","), std::string::npos);
  end_game_and_expect_agent_exit();
}

// A launcher installed as a Snap, strictly confined, runs its games with a
// runtime folder of the Snap's own, which no Discord's socket can reach: the
// doctor says so once it has looked and found none, and only then. A Snap
// that keeps the user's runtime folder reaches Discord as any program does.
TEST_F(EndToEnd, DoctorInsideASnap) {
  start_peer();
  const std::string snap_runtime = path("snap.steam");
  std::filesystem::create_directories(snap_runtime);
  for (const char* language : {"en", "pl"}) {
    SCOPED_TRACE(language);
    const DoctorRun doctor =
        run_doctor({"42", "--hold", "0", "--language", language}, {{"XDG_RUNTIME_DIR", snap_runtime}});
    EXPECT_EQ(doctor.exit_code, 3) << doctor.report;
    const size_t snap =
        doctor.report.find(std::string(language) == "en" ? "inside the Snap steam, which has no way"
                                                         : "w Snapie steam, który nie ma jak");
    const size_t none =
        doctor.report.find(std::string(language) == "en" ? "No Discord found" : "Nie znaleziono Discorda");
    EXPECT_NE(snap, std::string::npos) << doctor.report;
    EXPECT_LT(none, snap) << "said before the search\n" << doctor.report;
    EXPECT_EQ(doctor.report.find("flatpak override"), std::string::npos) << doctor.report;
  }
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
  } found[] = {
      {"a Snap's name alone, with the user's runtime folder", {{"SNAP_NAME", "steam"}}},
      {"a Snap's runtime folder with a Discord in it", {{"XDG_RUNTIME_DIR", snap_runtime}}},
  };
  start_peer({"--folder", snap_runtime}, 0, &other_peer_, "snap.txt");
  for (const Case& c : found) {
    SCOPED_TRACE(c.name);
    const DoctorRun doctor = run_doctor({"42", "--hold", "0", "--language", "en"}, c.environment);
    EXPECT_EQ(doctor.exit_code, 0) << doctor.report;
    EXPECT_EQ(doctor.report.find("Snap"), std::string::npos) << doctor.report;
  }
  // Outside any sandbox, none of this.
  const DoctorRun outside = run_doctor({"42", "--hold", "0", "--language", "en"});
  EXPECT_EQ(outside.exit_code, 0) << outside.report;
  EXPECT_EQ(outside.report.find("sandbox"), std::string::npos) << outside.report;
  EXPECT_EQ(outside.report.find("Snap"), std::string::npos) << outside.report;
}

namespace {

// The pid of this user's process whose command line starts with these
// words, or 0.
uint32_t process_with(const std::vector<std::string>& words, int user) {
  std::string wanted;
  for (const std::string& word : words) wanted += word + '\0';
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat about {};
    if (stat(entry.path().c_str(), &about) != 0 || static_cast<int>(about.st_uid) != user) continue;
    std::string line;
    if (FILE* file = fopen((entry.path() / "cmdline").c_str(), "rb")) {
      for (int c; (c = fgetc(file)) != EOF;) line += static_cast<char>(c);
      fclose(file);
    }
    if (line.compare(0, wanted.size(), wanted) == 0) return static_cast<uint32_t>(std::stoul(name));
  }
  return 0;
}

}  // namespace

// A player double-clicks the doctor on the desktop while the game runs in a
// launcher's Flatpak sandbox, which numbers processes its own way: the
// doctor looks from the agent's side. It names the sandbox, and the game by
// both its numbers, never a process that has the sandbox's number here;
// says that Discord took the activity only when Discord did from there, and
// otherwise what to let in; and reads the status file where the agent reads
// it, here from its working folder.
TEST_F(Sandboxes, TheDoctorOutsideLooksFromTheAgentsSide) {
  if (access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "needs bubblewrap";
  if (!play_as_a_user_of_its_own()) GTEST_SKIP() << "needs root, to be a player of its own";
  write_status("Unused\nNot read\n1765580000\n");  // the sandbox binds it in
  std::filesystem::create_directories(path("home/game"));
  FILE* file = fopen(path("home/game/status.txt").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fputs("Exploring\nLevel 12\n1765580000\n", file);
  fclose(file);
  start_peer();  // Discord from a package, on the desktop
  const std::string runtime = "/run/user/" + std::to_string(player_user_);
  const std::string native_command = "flatpak override --user --filesystem=xdg-run/discord-ipc-0 ";
  struct Case {
    const char* name;
    FlatpakSandbox sandbox;
    int expected_code;
    std::vector<std::string> words, never;
  } cases[] = {
      {"Steam lets in Discord's Flatpak only, which does not run",
       {"com.valvesoftware.Steam",
        "xdg-run/app/com.discordapp.Discord:create;",
        {"app/com.discordapp.Discord"}},
       3,
       {"It runs in a view of files and processes of its own",
        "The agent runs inside the Flatpak sandbox of Steam (com.valvesoftware.Steam).", "No Discord found",
        native_command + "com.valvesoftware.Steam"},
       {"Discord took it", "exit code 2", "Discord is here"}},
      {"a launcher that lets in Discord's socket",
       {"org.example.Launcher", "xdg-run/discord-ipc-0;", {"discord-ipc-0"}},
       0,
       {"It runs in a view of files and processes of its own", runtime + "/discord-ipc-0: Discord is here",
        "3. Status file status.txt", "details \"Exploring\"", "Discord took it"},
       {"exit code 2", "flatpak override"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The game and its agent, in the sandbox's own numbering of processes,
    // started from the game's folder.
    SpawnOptions spawn = in_runtime_folder();
    spawn.output_path = path("agent-output.txt");
    const std::string agent = sibling_program("brellvik-presence");
    agent_ = spawn_process(
        inside(c.sandbox, {"/bin/sh", "-c", "sleep 600 & exec \"$0\" 42 \"$!\" status.txt", agent},
               {"--unshare-pid", "--die-with-parent", "--chdir", "/home/player/game"}),
        spawn);
    uint32_t agent_pid = 0;
    ASSERT_TRUE(wait_until(
        [&] {
          return (agent_pid = process_with({agent, "42"}, player_user_)) != 0;
        },
        10000));
    const size_t handshakes_before = count_events("connected");
    const DoctorRun doctor = run_doctor({"--hold", "0", "--language", "en"});
    EXPECT_EQ(doctor.exit_code, c.expected_code) << doctor.report;
    expect_report_says(doctor.report, c.words, c.never);
    // The game, by its number inside and the one here, which is the sleep.
    unsigned inside_pid = 0, here_pid = 0;
    const size_t at = doctor.report.find("for the game sleep (process ");
    ASSERT_NE(at, std::string::npos) << doctor.report;
    ASSERT_EQ(sscanf(doctor.report.c_str() + at, "for the game sleep (process %u in its own view, %u here)",
                     &inside_pid, &here_pid),
              2)
        << doctor.report;
    EXPECT_NE(inside_pid, here_pid);
    EXPECT_NE(file_bytes("/proc/" + std::to_string(here_pid) + "/status")
                  .find("\nNSpid:\t" + std::to_string(here_pid)),
              std::string::npos);
    EXPECT_EQ(process_with({"sleep", "600"}, player_user_), here_pid);
    if (c.expected_code == 0) {
      EXPECT_EQ(count_events("connected"), handshakes_before + 1)
          << "the doctor did not reach Discord through the sandbox";
    }
    kill_process(&agent_);
    ASSERT_TRUE(wait_until([&] { return process_with({agent, "42"}, player_user_) == 0; }, 5000));
  }
}

// A Windows agent under Wine, as the Linux doctor finds it: Wine shows its
// Windows command line as its own. With no Linux agent running for it, the
// doctor says so, and whether the Linux agent lies beside its program (as
// the Wine prefix it runs in maps its drives), never that the game is not
// running; where it lies there, the rest is what it will find. The report
// it saves is the player's alone.
TEST_F(EndToEnd, DoctorFindsAWindowsAgentUnderWineWithoutItsLinuxAgent) {
  if (!play_as_a_user_of_its_own())
    GTEST_SKIP() << "needs root, to keep this test's agents from other tests'";
  start_peer();
  const std::string prefix = path("wine prefix");
  const std::string game_folder = prefix + "/drive_c/Games/Brellvik";
  std::filesystem::create_directories(game_folder);
  std::filesystem::create_directories(prefix + "/dosdevices");
  std::filesystem::create_directory_symlink("../drive_c", prefix + "/dosdevices/c:");
  FILE* file = fopen((game_folder + "/status.txt").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fputs("Exploring\nLevel 12\n1765580000\n", file);
  fclose(file);
  SpawnOptions spawn = in_runtime_folder();
  spawn.environment.push_back({"WINEPREFIX", prefix});
  // As Wine shows a Windows program: its Windows command line, split.
  agent_ = spawn_process({"/bin/bash", "-c",
                          "exec -a 'C:\\Games\\Brellvik\\brellvik-presence.exe' \"$0\" 42 123 "
                          "'C:\\Games\\Brellvik\\status.txt'",
                          sibling_program("brellvik-test-game")},
                         spawn);
  ASSERT_TRUE(wait_until(
      [&] { return file_bytes("/proc/" + std::to_string(agent_.pid) + "/cmdline").rfind("C:", 0) == 0; },
      5000));
  const std::string linux_agent = prefix + "/dosdevices/c:/Games/Brellvik/brellvik-presence";
  const std::string under_wine =
      "The game's Windows agent runs under Wine (process " + std::to_string(agent_.pid) + ")";
  struct Case {
    const char* name;
    bool linux_agent_there, linux_agent_runs;
    int expected_code;
    std::vector<std::string> words, never;
  } cases[] = {
      {"the Linux agent missing",
       false,
       false,
       3,
       {under_wine, "The Linux agent is missing: it belongs at " + linux_agent},
       {"Handshake"}},
      {"the Linux agent in its place",
       true,
       false,
       0,
       {under_wine, "The Linux agent is in its place: " + linux_agent,
        "its Windows process 123 cannot be checked", "3. Status file C:\\Games\\Brellvik\\status.txt",
        "details \"Exploring\"", "Discord took it"},
       {}},
      // The Linux agent it handed Discord to, for the same application
      // and status file, is the game's one report.
      {"the Linux agent running for it",
       true,
       true,
       0,
       {"for a game under Wine, as long as the Windows agent that started it holds", "Discord took it"},
       {"Windows agent runs under Wine", "Agent 1 of"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.linux_agent_there && !std::filesystem::exists(game_folder + "/brellvik-presence"))
      std::filesystem::copy_file(sibling_program("brellvik-presence"), game_folder + "/brellvik-presence");
    if (c.linux_agent_runs) {
      // As the Windows agent starts it: the second way, its lock file and
      // the status file as Linux paths.
      others_.push_back(
          spawn_process({"/bin/bash", "-c", "exec -a \"$1\" \"$0\" 42 \"lock:$2\" \"$3\"",
                         sibling_program("brellvik-test-game"), game_folder + "/brellvik-presence",
                         path("agent.lock"), game_folder + "/status.txt"},
                        in_runtime_folder()));
      const std::string command_line = "/proc/" + std::to_string(others_.back().pid) + "/cmdline";
      // Once it runs as the agent's program, not as the shell that starts it.
      const std::string program = game_folder + "/brellvik-presence";
      ASSERT_TRUE(wait_until([&] { return file_bytes(command_line).rfind(program + '\0', 0) == 0; }, 5000));
    }
    const DoctorRun doctor = run_doctor({"--hold", "0", "--language", "en"});
    EXPECT_EQ(doctor.exit_code, c.expected_code) << doctor.report;
    expect_report_says(doctor.report, c.words, c.never);
    EXPECT_EQ(doctor.report.find("Is the game running?"), std::string::npos) << doctor.report;
    struct stat about {};
    ASSERT_EQ(stat(path("brellvik-presence-report.txt").c_str(), &about), 0) << doctor.report;
    EXPECT_EQ(about.st_mode & 0777, 0600u) << "the report is readable by others";
  }
}

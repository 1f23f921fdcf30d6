// End-to-end cases that exist only where Discord's endpoint is a socket in a
// runtime folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "e2e_harness.h"
#include "expected_wire.h"

TEST_F(EndToEnd, PeerInTheFlatpakSubfolder) {
  const std::string flatpak = path("app/com.discordapp.Discord");
  std::filesystem::create_directories(flatpak);
  start_peer({"--folder", flatpak});
  start_game();
  write_status("d\ns\n5\n");
  start_agent_for_game();
  ASSERT_TRUE(wait_for_frames(2, 10000));
  EXPECT_EQ(frames()[0].payload, R"({"v":1,"client_id":"42"})");
  end_game_and_expect_agent_exit();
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

// Whether some other process holds a lock on the given byte of the file.
bool byte_locked(const std::string& path, off_t byte) {
  int fd = open(path.c_str(), O_RDWR);
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = byte;
  probe.l_len = 1;
  bool locked = fd >= 0 && fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  if (fd >= 0) close(fd);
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
    options.environment = {{"XDG_RUNTIME_DIR", container}};
    const std::string report_path = path("container-" + std::to_string(++run) + ".txt");
    options.output_path = report_path;
    Child doctor = spawn_process(
        {"/usr/bin/unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", c.socket, bound,
         sibling_program("brellvik-presence-doctor"), "42", status_path_, "--hold", "0"},
        options);
    ASSERT_TRUE(wait_for_exit(&doctor, 15000));
    std::string report;
    if (FILE* file = fopen(report_path.c_str(), "rb")) {
      for (int ch; (ch = fgetc(file)) != EOF;) report += static_cast<char>(ch);
      fclose(file);
    }
    if (report.find("mount:") != std::string::npos) GTEST_SKIP() << "no mount namespace here: " << report;
    EXPECT_EQ(doctor.exit_code, c.expected_code) << report;
    for (const std::string& word : c.words)
      EXPECT_NE(report.find(word), std::string::npos) << word << "\n" << report;
  }
}

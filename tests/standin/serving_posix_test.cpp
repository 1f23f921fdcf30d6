// How the stand-in serves where Discord's endpoint is a Unix socket: beside
// a Discord that runs, or one that crashed and left its socket; out of
// descriptors; and with a socket only its user can reach.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "e2e_harness.h"
#include "raw_client.h"
#include "standin/event_words.h"

namespace {

// A socket bound at path: listening, as a running Discord's, or not, as
// one left by a Discord that crashed. Returns its descriptor.
int socket_at(const std::string& path, bool listening) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  if (listening) listen(fd, 8);
  return fd;
}

bool accepts(const std::string& path) {
  RawClient client;
  return client.connect_to(path);
}

// The processor time a process has used, in clock ticks.
long cpu_ticks(uint32_t pid) {
  FILE* file = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr) return -1;
  long user = 0, system = 0;
  const int got = fscanf(file, "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &user, &system);
  fclose(file);
  return got == 2 ? user + system : -1;
}

class ServingPosix : public EndToEnd {
 protected:
  // Runs the stand-in with the options given; its output goes to out.txt.
  Child run_stand_in(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {sibling_program("brellvik-discord-stand-in"), "--quiet", "--events",
                                     path("events.txt")};
    argv.insert(argv.end(), options.begin(), options.end());
    SpawnOptions spawn = in_runtime_folder();
    spawn.output_path = path("out.txt");
    // Its page, when it is given no other place, goes into the temporary folder.
    std::filesystem::create_directories(temporary());
    spawn.environment.push_back({"TMPDIR", temporary()});
    return spawn_process(argv, spawn);
  }

  std::string temporary() const { return path("tmp dir \xC5\x82"); }

  std::string output() const {
    std::string text;
    if (FILE* file = fopen(path("out.txt").c_str(), "rb")) {
      for (int c; (c = fgetc(file)) != EOF;) text += static_cast<char>(c);
      fclose(file);
    }
    return text;
  }
};

}  // namespace

// What the stand-in does with the endpoint it would take: a socket that a
// crashed Discord left is replaced; one that a running Discord serves is
// never touched, and the stand-in takes the next free index and says that
// clients find that Discord first, or, asked for that index, ends saying so.
TEST_F(ServingPosix, TakesOnlyAnEndpointNobodyServes) {
  struct Case {
    const char* name;
    int occupant;  // at discord-ipc-0: 0 nothing, 1 a socket that refuses, 2 a running Discord
    std::vector<std::string> options;
    int listens_on;  // -1: it ends
    const char* says;
  } cases[] = {
      {"nothing there", 0, {}, 0, ""},
      {"a socket left by a Discord that crashed", 1, {}, 0, ""},
      {"a running Discord", 2, {}, 1, "a running Discord serves "},
      {"a running Discord, and --index 0", 2, {"--index", "0"}, -1, "is taken: a running Discord"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path("events.txt"));
    std::filesystem::remove(path("out.txt"));
    std::filesystem::remove(endpoint(0));
    std::filesystem::remove(endpoint(1));
    const int occupant = c.occupant == 0 ? -1 : socket_at(endpoint(0), c.occupant == 2);
    peer_ = run_stand_in(c.options);
    if (c.listens_on < 0) {
      ASSERT_TRUE(wait_for_exit(&peer_, 5000));
      EXPECT_EQ(peer_.exit_code, 1);
    } else {
      ASSERT_TRUE(wait_until([&] { return count_events(event_word::LISTENING) == 1; }, 5000)) << output();
      EXPECT_EQ(events()[0], std::string(event_word::LISTENING) + " " + endpoint(c.listens_on));
      EXPECT_TRUE(accepts(endpoint(c.listens_on)));
      kill_process(&peer_);
    }
    EXPECT_NE(output().find(c.says), std::string::npos) << output();
    if (c.occupant == 2) EXPECT_TRUE(accepts(endpoint(0))) << "the running Discord's socket was touched";
    if (occupant >= 0) close(occupant);
  }
}

// Its socket is the user's alone, whatever the umask says.
TEST_F(ServingPosix, ItsSocketIsPrivateWhateverTheUmask) {
  const mode_t old_mask = umask(0);
  start_peer();
  umask(old_mask);
  struct stat about {};
  ASSERT_EQ(stat(endpoint(0).c_str(), &about), 0);
  EXPECT_EQ(about.st_mode & 0777, 0600u);
}

// Out of descriptors, with more clients waiting than it can take: it does
// not spin, and serves the waiting ones as descriptors come free.
TEST_F(ServingPosix, OutOfDescriptorsItNeitherSpinsNorForgets) {
  std::vector<std::string> argv = {"/bin/sh",
                                   "-c",
                                   "ulimit -n 20 && exec \"$@\"",
                                   "sh",
                                   sibling_program("brellvik-discord-stand-in"),
                                   "--quiet",
                                   "--index",
                                   "0",
                                   "--events",
                                   path("events.txt"),
                                   "--page",
                                   path("cards.html")};
  peer_ = spawn_process(argv, in_runtime_folder());
  ASSERT_TRUE(wait_until([&] { return count_events(event_word::LISTENING) == 1; }, 5000));
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 40; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(clients.back()->connect_to(endpoint(0))) << i;
    clients.back()->send_frame(0, R"({"v":1,"client_id":"7"})");
  }
  const long before = cpu_ticks(peer_.pid);
  pause_ms(2000);
  const long used = cpu_ticks(peer_.pid) - before;
  const long per_second = sysconf(_SC_CLK_TCK);
  EXPECT_LT(used, per_second / 2) << "it used " << used << " ticks of processor in 2 s";
  // The ones it took are answered; once they go, the others are.
  size_t ready = 0;
  for (auto& client : clients) {
    if (client->receive(100).find("READY") == std::string::npos) continue;
    ready++;
    client.reset();
  }
  EXPECT_GT(ready, 0u);
  EXPECT_LT(ready, clients.size());
  for (auto& client : clients) {
    if (client == nullptr) continue;
    EXPECT_NE(client->receive(5000).find("READY"), std::string::npos);
    client.reset();
  }
}

// Without --page the page goes into the temporary folder, named by the
// endpoint's index, and even a quiet stand-in says where, as an address a
// browser takes; a page it cannot write leaves it serving all the same.
TEST_F(ServingPosix, PutsItsPageInTheTemporaryFolderAndSaysWhere) {
  peer_ = run_stand_in({"--index", "3"});
  ASSERT_TRUE(wait_until([&] { return output().find('\n') != std::string::npos; }, 5000));
  const std::string real_folder = std::filesystem::canonical(folder_).string();
  EXPECT_EQ(output(), "Profile cards, live in your browser: file://" + real_folder +
                          "/tmp%20dir%20%C5%82/brellvik-discord-stand-in-3.html\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(temporary() + "/brellvik-discord-stand-in-3.html"));
  EXPECT_TRUE(std::filesystem::is_regular_file(temporary() + "/brellvik-discord-stand-in-3.html.js"));
  kill_process(&peer_);

  std::filesystem::remove(path("events.txt"));
  std::filesystem::remove(path("out.txt"));
  std::filesystem::remove(endpoint(3));
  peer_ = run_stand_in({"--index", "3", "--page", temporary()});  // a folder: no page can be put there
  ASSERT_TRUE(wait_until([&] { return count_events(event_word::LISTENING) == 1; }, 5000)) << output();
  EXPECT_TRUE(accepts(endpoint(3)));
  EXPECT_TRUE(wait_until(
      [&] {
        return output().find("cannot write the page of profile cards at " + temporary()) != std::string::npos;
      },
      5000))
      << output();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temporary()), {}), 2)
      << "something was left beside the page";
}

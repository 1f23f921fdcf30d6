// How the stand-in serves where Discord's endpoint is a Unix socket: beside
// a Discord that runs, or one that crashed and left its socket; out of
// descriptors; and with a socket only its user can reach.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "e2e_harness.h"
#include "raw_client.h"
#include "soak/proc_figures.h"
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

// The heartbeat the stand-in keeps beside its page: its count, and whether
// it says that the stand-in stopped. {-1, false} while there is none.
struct Beat {
  long count = -1;
  bool stopped = false;
};

class ServingPosix : public EndToEnd {
 protected:
  // Runs the stand-in with the options and variables given; its output goes
  // to out.txt. Its page, when it is given no other place, goes into a
  // download folder of the test's.
  Child run_stand_in(const std::vector<std::string>& options,
                     const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    std::vector<std::string> argv = {sibling_program("brellvik-discord-stand-in"), "--quiet", "--events",
                                     path("events.txt")};
    argv.insert(argv.end(), options.begin(), options.end());
    SpawnOptions spawn = in_runtime_folder();
    spawn.output_path = path("out.txt");
    std::filesystem::create_directories(path("Downloads"));
    spawn.environment.push_back({"HOME", folder_});
    spawn.environment.push_back({"XDG_CONFIG_HOME", path("config")});
    for (const auto& variable : environment) {
      std::erase_if(spawn.environment, [&](const auto& set) { return set.first == variable.first; });
      spawn.environment.push_back(variable);
    }
    return spawn_process(argv, spawn);
  }

  // Runs the stand-in quietly at index 0, its events and page in the test's
  // folder, from a shell that first runs setup (a limit, a trap), as a
  // script would start it; its output goes to output, or is inherited.
  Child run_from_shell(const std::string& setup, const std::string& output = {}) {
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     setup + "exec \"$@\"",
                                     "sh",
                                     sibling_program("brellvik-discord-stand-in"),
                                     "--quiet",
                                     "--index",
                                     "0",
                                     "--events",
                                     path("events.txt"),
                                     "--page",
                                     path("cards.html")};
    SpawnOptions spawn = in_runtime_folder();
    spawn.output_path = output;
    return spawn_process(argv, spawn);
  }

  std::string output() const { return file_bytes(path("out.txt")); }

  static Beat beat_of(const std::string& page) {
    const std::string text = file_bytes(page + ".beat.js");
    Beat beat;
    const size_t at = text.find("\"beat\":");
    if (at == std::string::npos) return beat;
    beat.count = std::atol(text.c_str() + at + 7);
    beat.stopped = text.find("\"stopped\":true") != std::string::npos;
    return beat;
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
  peer_ = run_from_shell("ulimit -n 20 && ");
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

// Without --page the page goes where the user's browsers open files and no
// one else writes, named by the endpoint's index, and even a quiet stand-in
// says where, as an address a browser takes: the desktop's download folder
// (on a Polish desktop ~/Pobrane), else ~/Downloads, else a folder of the
// user's own in the temporary folder, never a name someone else took
// there; a page it cannot write leaves it serving all the same.
TEST_F(ServingPosix, PutsItsPageWhereOnlyItsUserWrites) {
  const std::string home = path("home \xC5\x82");
  const std::string shared = path("shared tmp");
  std::filesystem::create_directories(home + "/.config");
  std::filesystem::create_directories(home + "/Pobrane");
  std::filesystem::create_directories(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const bool root = geteuid() == 0;
  const std::string own = shared + "/brellvik-discord-stand-in-" + std::to_string(geteuid());
  const std::string page_name = "/brellvik-discord-stand-in-3.html";
  // Another user's files with the page's names, in the shared folder.
  for (const std::string& name : {page_name, page_name + ".js"}) {
    FILE* file = fopen((shared + name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fputs("window.injected = 1;\n", file);
    fclose(file);
    if (root) ASSERT_EQ(chown((shared + name).c_str(), 54321, 54321), 0);
  }
  auto user_dirs = [&](const std::string& line) {
    FILE* file = fopen((home + "/.config/user-dirs.dirs").c_str(), "wb");
    fprintf(file, "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Pulpit\"\n%s\n", line.c_str());
    fclose(file);
  };
  struct Case {
    const char* name;
    std::function<void()> set_up;
    std::string folder;  // where the page goes
  } cases[] = {
      {"the download folder user-dirs.dirs names", [&] { user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Pobrane\""); },
       home + "/Pobrane"},
      {"~/Downloads, where user-dirs.dirs names none that is there",
       [&] {
         user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Nowhere\"");
         std::filesystem::create_directories(home + "/Downloads");
       },
       home + "/Downloads"},
      {"a private folder in the shared temporary folder",
       [&] { std::filesystem::remove_all(home + "/Downloads"); }, own},
      {"the private folder's next name when someone else made that one a link",
       [&] {
         std::filesystem::remove_all(own);
         std::filesystem::create_directory_symlink(home, own);
       },
       own + "-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set_up();
    std::filesystem::remove(path("out.txt"));
    std::filesystem::remove(path("events.txt"));
    peer_ = run_stand_in({"--index", "3"}, {{"HOME", home}, {"XDG_CONFIG_HOME", ""}, {"TMPDIR", shared}});
    const std::string prefix = "Profile cards, live in your browser: file://";
    ASSERT_TRUE(wait_until([&] { return output().find(prefix) != std::string::npos; }, 5000)) << output();
    ASSERT_TRUE(wait_until([&] { return output().back() == '\n'; }, 5000));
    const std::string said = output().substr(output().find(prefix));
    const std::string& folder = c.folder;
    // The private folder's first name was someone else's: it says so first.
    EXPECT_EQ(output().rfind(prefix, 0) != 0, folder != own && folder.rfind(own, 0) == 0) << output();
    if (folder != own && folder.rfind(own, 0) == 0) {
      EXPECT_TRUE(std::filesystem::is_symlink(own)) << "the link was touched";
    }
    const std::string real_folder = std::filesystem::canonical(folder).string();
    std::string address;
    for (unsigned char ch : real_folder + page_name) {
      if (ch == ' ' || ch >= 0x80) {
        char escaped[4];
        snprintf(escaped, sizeof escaped, "%%%02X", ch);
        address += escaped;
      } else {
        address += static_cast<char>(ch);
      }
    }
    EXPECT_EQ(said, prefix + address + "\n");
    EXPECT_TRUE(wait_until([&] { return beat_of(folder + page_name).count > 0; }, 5000)) << "no page";
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + page_name));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + page_name + ".js"));
    if (folder.rfind(shared, 0) == 0) {
      struct stat about {};
      ASSERT_EQ(lstat(folder.c_str(), &about), 0);
      EXPECT_TRUE(S_ISDIR(about.st_mode));
      EXPECT_EQ(about.st_mode & 0777, 0700u);
    }
    kill_process(&peer_);
    std::filesystem::remove(endpoint(3));
  }
  // The other user's files are as they were.
  FILE* file = fopen((shared + page_name + ".js").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char text[64] = {};
  fread(text, 1, sizeof text - 1, file);
  fclose(file);
  EXPECT_STREQ(text, "window.injected = 1;\n");

  std::filesystem::remove(path("events.txt"));
  std::filesystem::remove(path("out.txt"));
  peer_ = run_stand_in({"--index", "3", "--page", shared});  // a folder: no page can be put there
  ASSERT_TRUE(wait_until([&] { return count_events(event_word::LISTENING) == 1; }, 5000)) << output();
  EXPECT_TRUE(accepts(endpoint(3)));
  EXPECT_TRUE(wait_until(
      [&] {
        return output().find("cannot write the page of profile cards at " + shared) != std::string::npos;
      },
      10000))
      << output();
  for (const auto& entry : std::filesystem::directory_iterator(shared))
    EXPECT_NE(entry.path().extension(), ".tmp") << "something was left beside the page";
}

// A client that sends empty frames as fast as it can and never reads costs
// about a megabyte of answers waiting for it, however small its frames: the
// stand-in takes no more of its frames while that much waits, not only no
// more of its bytes.
TEST_F(ServingPosix, AClientThatNeverReadsCostsAboutAMegabyte) {
  peer_ = run_stand_in({"--index", "0", "--page", path("cards.html")});
  ASSERT_TRUE(wait_until([&] { return count_events(event_word::LISTENING) == 1; }, 5000));
  constexpr int CLIENTS = 16;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(clients.back()->connect_to(endpoint(0)));
    clients.back()->send_frame(0, R"({"v":1,"client_id":"7"})");
    ASSERT_NE(clients.back()->receive().find("READY"), std::string::npos);
  }
  const long before_kb = status_kb(peer_.pid, "VmRSS");
  // Empty frames, each answered with an error of some hundred bytes.
  const std::string frames = [] {
    std::string bytes;
    for (int i = 0; i < 8192; ++i) bytes += expected_frame(1, "");
    return bytes;
  }();
  for (auto& client : clients) {
    // Until the stand-in takes no more for a while: it stopped reading.
    while (client->send_some(frames.data(), frames.size(), 300) == frames.size()) {
    }
  }
  const long grown_kb = status_kb(peer_.pid, "VmRSS") - before_kb;
  std::printf("stand-in: %ld kB more for %d clients that never read\n", grown_kb, CLIENTS);
#ifndef BRELLVIK_SANITIZED
  // (The address sanitizer keeps freed memory aside: only a plain build
  // measures what a client costs.)
  EXPECT_LT(grown_kb, CLIENTS * 1331) << "more than 1.3 MiB a client";
#endif
  // Once a client reads, the stand-in goes on answering it.
  auto& reader = clients.front();
  EXPECT_EQ(reader->receive().rfind("1 ", 0), 0u);
  for (int read = 0; read < 20000 && reader->receive(2000) != "timeout"; ++read) {
  }
  reader->send_frame(3, "ping");
  std::string answer;
  for (int read = 0; read < 100000 && (answer = reader->receive(2000)) != "timeout"; ++read) {
    if (answer == "4 ping") break;
  }
  EXPECT_EQ(answer, "4 ping");
}

// Ctrl-C, SIGTERM and the terminal's hang-up stop it as its user means
// it: the page is told, the socket goes, the exit code is 0. A signal that
// its starter set to be ignored stays ignored (nohup's SIGHUP, the SIGINT
// that a script's background command ignores so that Ctrl-C reaches the
// command in the foreground): it goes on serving.
TEST_F(ServingPosix, StopsWhenAndOnlyWhenItsUserMeansIt) {
  struct Case {
    const char* name;
    int signal_number;
    const char* trap_name;
    bool ignored;
  } cases[] = {
      {"Ctrl-C", SIGINT, "INT", false},
      {"SIGTERM", SIGTERM, "TERM", false},
      {"the terminal closed", SIGHUP, "HUP", false},
      {"Ctrl-C, which a script's background command ignores", SIGINT, "INT", true},
      {"SIGTERM, ignored by its starter", SIGTERM, "TERM", true},
      {"the terminal closed, under nohup", SIGHUP, "HUP", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path("events.txt"));
    const std::string trap = c.ignored ? std::string("trap '' ") + c.trap_name + "; " : std::string();
    peer_ = run_from_shell(trap, path("out.txt"));
    ASSERT_TRUE(wait_until([&] { return count_events(event_word::LISTENING) == 1; }, 5000)) << output();
    RawClient client;
    ASSERT_TRUE(client.connect_to(endpoint(0)));
    client.send_frame(0, R"({"v":1,"client_id":"7"})");
    ASSERT_NE(client.receive().find("READY"), std::string::npos);

    kill(static_cast<pid_t>(peer_.pid), c.signal_number);
    if (c.ignored) {
      // Delivered at once to a process that waits: had it been taken, the
      // stand-in would have stopped before this answer.
      client.send_frame(3, "ping");
      EXPECT_EQ(client.receive(), "4 ping");
      EXPECT_FALSE(wait_for_exit(&peer_, 0)) << "it stopped";
      kill_process(&peer_);
    } else {
      ASSERT_TRUE(wait_for_exit(&peer_, 5000)) << "it did not stop";
      EXPECT_EQ(peer_.exit_code, 0);
      EXPECT_TRUE(beat_of(path("cards.html")).stopped) << "the page was not told";
      EXPECT_FALSE(std::filesystem::exists(endpoint(0))) << "its socket is still there";
    }
    std::filesystem::remove(endpoint(0));
  }
}

// A second Ctrl-C or SIGTERM ends it at once, as the signal ends a program
// that does not handle it, however long the first one's orderly stop
// takes: here the view goes to a pipe that nobody reads, which the stop
// waits on for a moment.
TEST_F(ServingPosix, ASecondRequestToStopEndsItAtOnce) {
  const std::string unread = unread_pipe(folder_);
  for (int second : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(second == SIGINT ? "Ctrl-C" : "SIGTERM");
    std::filesystem::remove(path("events.txt"));
    SpawnOptions spawn = in_runtime_folder();
    spawn.output_path = unread;
    peer_ = spawn_process({sibling_program("brellvik-discord-stand-in"), "--index", "0", "--events",
                           path("events.txt"), "--page", path("cards.html")},
                          spawn);
    ASSERT_TRUE(wait_until([&] { return count_events(event_word::LISTENING) == 1; }, 5000));
    RawClient client;
    ASSERT_TRUE(client.connect_to(endpoint(0)));
    client.send_frame(0, R"({"v":1,"client_id":"7"})");
    ASSERT_NE(client.receive().find("READY"), std::string::npos);
    // Far more of the view than the pipe holds.
    for (int i = 1; i <= 300; ++i) {
      const std::string n = std::to_string(i);
      client.send_frame(1, R"({"cmd":"SET_ACTIVITY","nonce":")" + n +
                               R"(","args":{"pid":1,"activity":{"details":"Round )" + n +
                               R"(","state":"On"}}})");
      ASSERT_NE(client.receive().find(R"("nonce":")" + n + "\""), std::string::npos);
    }
    kill(static_cast<pid_t>(peer_.pid), SIGINT);
    // Its socket goes first, before it waits for its view.
    ASSERT_TRUE(wait_until([&] { return !std::filesystem::exists(endpoint(0)); }, 5000));
    kill(static_cast<pid_t>(peer_.pid), second);
    ASSERT_TRUE(wait_for_exit(&peer_, 5000));
    EXPECT_EQ(peer_.exit_code, 128 + second) << "it ended as the first request asked, not at once";
  }
}

// Where the page goes for a player who is not root (whom no folder's mode
// stops): a download folder that is the home folder itself (the desktop's
// way of turning it off), or a link to it, or one the player cannot write
// in, counts as none, and the page goes into the player's private folder in
// the temporary folder; when another user has that folder's name, into a
// fixed name beside it, and it says so. Either way the page's address is
// the same from one run to the next.
TEST_F(ServingPosix, APagesPlaceForAPlayerWhoIsNotRoot) {
  if (!play_as_a_user_of_its_own()) GTEST_SKIP() << "needs root, to be a player of its own";
  const std::string home = path("home");
  const std::string shared = path("tmp");
  for (const std::string& folder : {home, home + "/.config", shared}) {
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    ASSERT_EQ(chown(folder.c_str(), static_cast<uid_t>(player_user_), static_cast<gid_t>(player_user_)), 0);
  }
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string own = shared + "/brellvik-discord-stand-in-" + std::to_string(player_user_);
  const std::string page_name = "/brellvik-discord-stand-in-5.html";
  auto downloads = [&](const std::string& value) {
    FILE* file = fopen((home + "/.config/user-dirs.dirs").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fprintf(file, "XDG_DOWNLOAD_DIR=\"%s\"\n", value.c_str());
    fclose(file);
  };
  struct Case {
    const char* name;
    std::function<void()> set_up;
    std::string folder;  // where the page goes
    bool says_so;        // that the private folder's name was someone else's
  } cases[] = {
      {"a download folder that is the home folder", [&] { downloads("$HOME"); }, own, false},
      {"a download folder that links to the home folder",
       [&] {
         std::filesystem::create_directory_symlink(home, home + "/Pobrane");
         downloads("$HOME/Pobrane");
       },
       own, false},
      {"a download folder the player cannot write in",
       [&] {
         std::filesystem::remove(home + "/Pobrane");
         std::filesystem::create_directories(home + "/Pobrane");  // root's, 0755
         downloads("$HOME/Pobrane");
       },
       own, false},
      {"its private folder's name taken by another user",
       [&] {
         std::filesystem::remove_all(own);
         std::filesystem::create_directories(own);
         ASSERT_EQ(chown(own.c_str(), 54321, 54321), 0);
         ASSERT_EQ(chmod(own.c_str(), 0700), 0);
       },
       own + "-2", true},
      {"the same again, a run later", [] {}, own + "-2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set_up();
    std::filesystem::remove(path("out.txt"));
    std::filesystem::remove(path("events.txt"));
    peer_ = run_stand_in({"--index", "5"}, {{"HOME", home}, {"XDG_CONFIG_HOME", ""}, {"TMPDIR", shared}});
    const std::string address = "file://" + c.folder + page_name;
    ASSERT_TRUE(wait_until([&] { return output().find(address + "\n") != std::string::npos; }, 5000))
        << output();
    EXPECT_EQ(output().find("is not a folder of yours alone") != std::string::npos, c.says_so) << output();
    EXPECT_TRUE(wait_until([&] { return beat_of(c.folder + page_name).count > 0; }, 5000)) << "no page";
    struct stat about {};
    ASSERT_EQ(lstat(c.folder.c_str(), &about), 0);
    EXPECT_TRUE(S_ISDIR(about.st_mode));
    EXPECT_EQ(about.st_uid, static_cast<uid_t>(player_user_));
    EXPECT_EQ(about.st_mode & 0777, 0700u);
    kill_process(&peer_);
    std::filesystem::remove(endpoint(5));
  }
}

// An idle stand-in writes little: a heartbeat of a few bytes every beat,
// while the script of cards, however many cards it holds, stays as it was
// until a card changes.
TEST_F(ServingPosix, AnIdleStandInOnlyBeats) {
  peer_ = run_stand_in({"--index", "0", "--page", path("cards.html")});
  ASSERT_TRUE(wait_until([&] { return count_events(event_word::LISTENING) == 1; }, 5000));
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 1; i <= 8; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(clients.back()->connect_to(endpoint(0)));
    clients.back()->send_frame(0, R"({"v":1,"client_id":"7"})");
    ASSERT_NE(clients.back()->receive().find("READY"), std::string::npos);
    clients.back()->send_frame(
        1, R"({"cmd":"SET_ACTIVITY","nonce":"1","args":{"pid":1,"activity":{"details":")" +
               std::string(100, 'x') + R"(","state":"Level )" + std::to_string(i) + R"("}}})");
    ASSERT_NE(clients.back()->receive().find(R"("evt":null)"), std::string::npos);
  }
  const std::string cards = path("cards.html.js");
  ASSERT_TRUE(wait_until([&] { return file_bytes(cards).find("Level 8") != std::string::npos; }, 5000));
  struct stat before {};
  ASSERT_EQ(stat(cards.c_str(), &before), 0);
  const long first = beat_of(path("cards.html")).count;
  ASSERT_TRUE(wait_until([&] { return beat_of(path("cards.html")).count >= first + 3; }, 10000));
  struct stat after {};
  ASSERT_EQ(stat(cards.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the cards were written again though none changed";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_LT(file_bytes(path("cards.html.beat.js")).size(), 160u);
  EXPECT_GT(before.st_size, 8 * 100);
}

// Two hundred clients that flood it without reading cost at most the
// 64 MiB that all clients together may: the clients that owe the most are
// let go, and a new client is answered at once.
TEST_F(ServingPosix, AllClientsTogetherCostAtMostTheirBound) {
  peer_ = run_stand_in({"--index", "0", "--page", path("cards.html")});
  ASSERT_TRUE(wait_until([&] { return count_events(event_word::LISTENING) == 1; }, 5000));
  const long before_kb = status_kb(peer_.pid, "VmRSS");
#ifdef BRELLVIK_SANITIZED
  // Fewer under the sanitizers, which make every answer slow: still far
  // more than the bound.
  constexpr int CLIENTS = 80;
#else
  constexpr int CLIENTS = 200;
#endif
  // At most this many can have more than the megabyte that pauses them
  // waiting at once; every other is let go.
  constexpr int KEPT_AT_MOST = 48;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(clients.back()->connect_to(endpoint(0))) << i;
    clients.back()->send_frame(0, R"({"v":1,"client_id":"7"})");
    ASSERT_NE(clients.back()->receive().find("READY"), std::string::npos) << i;
  }
  // Empty frames, each answered with an error of some hundred bytes: more
  // than a megabyte of answers for each client, in fewer bytes than the
  // system's socket buffers hold, so that they go out at once.
  const std::string frames = [] {
    std::string bytes;
    for (int i = 0; i < 16384; ++i) bytes += expected_frame(1, "");
    return bytes;
  }();
  for (auto& client : clients)
    ASSERT_EQ(client->send_some(frames.data(), frames.size(), 5000), frames.size());
  // Once it has taken up what it can, every client is paused or let go.
  EXPECT_TRUE(wait_until([&] { return count_events(event_word::DROPPED) >= CLIENTS - KEPT_AT_MOST; }, 120000))
      << count_events(event_word::DROPPED) << " let go";
  const long grown_kb = status_kb(peer_.pid, "VmRSS") - before_kb;
  std::printf("stand-in: %ld kB more for %d clients that flood it and never read\n", grown_kb, CLIENTS);
#ifndef BRELLVIK_SANITIZED
  // (The address sanitizer keeps freed memory aside: only a plain build
  // measures what the clients cost.)
  EXPECT_LE(grown_kb, 64 * 1024) << "more than 64 MiB";
#endif
  RawClient newcomer;
  ASSERT_TRUE(newcomer.connect_to(endpoint(0)));
  newcomer.send_frame(0, R"({"v":1,"client_id":"7"})");
  EXPECT_NE(newcomer.receive(2000).find("READY"), std::string::npos) << "a new client waited";
}

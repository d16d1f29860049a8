// Tests of the temporary-directory facility, whole-file writes and UTF-8 paths.
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/fs_detail.hpp"
#include "platform/process.hpp"

#include "tests/self/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/win32.hpp"
#else
#include <sys/stat.h>

#include <cstdlib>
#endif

namespace {

namespace fs = std::filesystem;

// Uses EXPECT because an ASSERT returns without a value and does not compile in a function that
// returns one. After a failure the test therefore goes on with whatever handle came back.
platform::temp_dir scratch() {
  std::error_code ec;
  platform::temp_dir dir = platform::make_temp_dir(ec);
  EXPECT_FALSE(ec) << ec.message();
  return dir;
}

using test_support::read_file;

// ".tmp" and six characters of A-Z, a-z, 0-9.
bool is_temp_name(const std::string& name) {
  // Ten characters are the four of ".tmp" and the six random ones. The ranges are spelt out
  // because std::isalnum depends on the locale.
  if (name.size() != 10 || name.compare(0, 4, ".tmp") != 0) return false;
  return std::all_of(name.begin() + 4, name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Names from a fixed list, then a fresh one; counts how often it was asked.
struct scripted_names {
  // Must not be empty: names.size() - 1 would wrap around and the index would lie outside the
  // list.
  std::vector<std::string> names;
  std::size_t calls = 0;
  platform::temp_name_source source() {
    // The index stops at the last name, which is then repeated: with two names, calls 0, 1, 2 and
    // 3 give names 0, 1, 1 and 1. The lambda holds a pointer to this object, so the object must
    // outlive the source and must not be moved while it is in use.
    return [this] { return names[std::min(calls++, names.size() - 1)]; };
  }
};

TEST(fs_test, random_names_have_the_pattern_and_differ_across_threads) {
  std::set<std::string> seen;
  std::mutex seen_lock;
  std::size_t total = 0;
  std::vector<std::thread> threads;
  // Engines seeded alike in each thread would repeat each other's names.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      const platform::temp_name_source names = platform::random_temp_names();
      // Names are made into a local list before the lock is taken, so that the threads can
      // generate at the same time. Holding the lock around the generator would run them one after
      // another.
      std::vector<std::string> mine;
      for (int i = 0; i < 200; ++i) mine.push_back(names());
      // Guards seen and total, which the threads share, and is held to the end of the lambda. The
      // main thread reads both without the lock, but only after joining.
      std::lock_guard<std::mutex> lock(seen_lock);
      for (std::string& name : mine) {
        EXPECT_TRUE(is_temp_name(name)) << name;
        seen.insert(std::move(name));
        ++total;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 8 threads with 200 names make 1,600. The count is kept apart from the set because the set
  // swallows repeats.
  ASSERT_EQ(total, 1600u);
  // 62^6 names: a chance repeat among 1,600 has a probability near 1 in 40,000.
  EXPECT_GE(seen.size(), total - 1);
}

TEST(fs_test, create_temp_directory_tries_another_name_when_one_is_taken) {
  const platform::temp_dir parent = scratch();
  // One name is taken by a directory and the next by a plain file: both must count as taken, and
  // neither may be reused or changed.
  fs::create_directory(parent.path() / ".tmpTaken1");
  std::ofstream(parent.path() / ".tmpTaken2").put('x');
  scripted_names names{{".tmpTaken1", ".tmpTaken2", ".tmpFresh1"}};

  std::error_code ec;
  const fs::path made = platform::create_temp_directory(parent.path(), names.source(), ec);
  ASSERT_FALSE(ec) << ec.message();
  // Two refusals and one success. A higher count would mean that names are drawn and thrown away.
  EXPECT_EQ(names.calls, 3u);
  EXPECT_EQ(made, parent.path() / ".tmpFresh1");
  EXPECT_TRUE(made.is_absolute());
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_TRUE(fs::is_empty(parent.path() / ".tmpTaken1"));
  EXPECT_EQ(read_file(parent.path() / ".tmpTaken2"), "x");
#ifndef _WIN32
  struct stat info {};
  ASSERT_EQ(stat(made.c_str(), &info), 0);
  // Access for the owner alone, with no set-id or sticky bit. The mask 07777 drops the file-type
  // bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
#endif
}

TEST(fs_test, create_temp_directory_gives_up_after_65536_taken_names) {
  const platform::temp_dir parent = scratch();
  fs::create_directory(parent.path() / ".tmpTaken1");
  // A single name makes the source repeat it for as long as it is asked, so no attempt can
  // succeed.
  scripted_names names{{".tmpTaken1"}};

  std::error_code ec;
  const fs::path made = platform::create_temp_directory(parent.path(), names.source(), ec);
  EXPECT_EQ(ec, platform::temp_errc::too_many_temporary_files);
  EXPECT_EQ(ec.message(), "too many temporary files exist");
  // The limit is exact: 65,536 attempts, then the error and an empty path.
  EXPECT_EQ(names.calls, 65536u);
  EXPECT_TRUE(made.empty());
}

TEST(fs_test, create_temp_directory_fails_at_once_on_other_errors) {
  const platform::temp_dir parent = scratch();
  scripted_names names{{".tmpFresh1"}};

  std::error_code ec;
  const fs::path made = platform::create_temp_directory(parent.path() / "missing", names.source(), ec);
  EXPECT_TRUE(ec);
  EXPECT_NE(ec, platform::temp_errc::too_many_temporary_files);
  EXPECT_FALSE(ec.message().empty());
  // A missing parent is not a taken name, and another name would not help. One call shows that the
  // loop ended on the first error of this kind.
  EXPECT_EQ(names.calls, 1u);
  EXPECT_TRUE(made.empty());
}

TEST(fs_test, temp_dir_handle_removes_its_tree) {
  fs::path first;
  fs::path second;
  {
    platform::temp_dir dir = scratch();
    first = dir.path();
    EXPECT_TRUE(is_temp_name(first.filename().string())) << first;
    // The handle's path is absolute even when the environment names a relative temporary
    // directory; fs::absolute on the expected side allows for that.
    EXPECT_EQ(first, fs::absolute(platform::system_temp_directory()) / first.filename());
    fs::create_directories(first / "a" / "b");
    std::ofstream(first / "a" / "b" / "file").put('x');

    // Moving hands the tree over; the moved-from handle removes nothing.
    platform::temp_dir taker(std::move(dir));
    // An empty path marks a handle that owns nothing. If both handles kept the path, the first one
    // destroyed would delete the tree under the other.
    EXPECT_TRUE(dir.path().empty());
    EXPECT_TRUE(fs::exists(first / "a" / "b" / "file"));

    // Assigning over a handle removes the tree it held.
    platform::temp_dir other = scratch();
    second = other.path();
    // The order matters here: the old tree must go at the assignment, not when the handle ends,
    // and the tree taken over must survive the end of the moved-from handle.
    taker = std::move(other);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
  }
  EXPECT_FALSE(fs::exists(second));
}

// Removal deletes while it lists: entries past the first batch of a listing must go too, and a
// link inside the tree goes without what it points to.
TEST(fs_test, temp_dir_removal_takes_every_entry_and_no_link_target) {
  // The count is compared with its value at the start, not with zero, so that directories held
  // elsewhere in the process do not disturb the test.
  const std::size_t before = platform::temp_dirs_in_use();
  platform::temp_dir outside = scratch();
  std::ofstream(outside.path() / "kept").put('x');
  fs::path removed;
  {
    platform::temp_dir dir = scratch();
    removed = dir.path();
    // Many entries with long names, so that the listing does not fit into one batch. The temporary
    // streams create empty files and close them at once.
    for (int i = 0; i < 1500; ++i) std::ofstream(dir.path() / ("file-with-a-longer-name-" + std::to_string(i)));
    fs::create_directories(dir.path() / "deep" / "er" / "est");
    std::ofstream(dir.path() / "deep" / "er" / "est" / "file").put('x');
    // What a CLI may leave: a read-only file in a read-only directory, an unreadable directory.
    // (Root removes them anyway; the black-box runs as a user show the rest.)
    fs::create_directories(dir.path() / "locked" / "unreadable");
    std::ofstream(dir.path() / "locked" / "read-only").put('x');
    fs::permissions(dir.path() / "locked" / "read-only", fs::perms::owner_write, fs::perm_options::remove);
    fs::permissions(dir.path() / "locked" / "unreadable", fs::perms::owner_all, fs::perm_options::remove);
    // The outer directory loses its write permission last, once its contents are in place: an
    // ordinary user can create nothing in it afterwards. For the same reason the removal has to
    // give the permission back before it can delete what is inside.
    fs::permissions(dir.path() / "locked", fs::perms::owner_write, fs::perm_options::remove);
#ifndef _WIN32
    // A removal that followed this link would delete the file "kept" in the other directory.
    fs::create_directory_symlink(outside.path(), dir.path() / "link-to-dir");
    fs::create_symlink(outside.path() / "kept", dir.path() / "link-to-file");
    // fs::exists follows links and reports a dangling one as missing, so a removal that relied on
    // it would leave this entry behind and then fail on a directory that is not empty.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
#endif
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(removed)));
  EXPECT_TRUE(fs::exists(outside.path() / "kept"));
  // One more than at the start, because the handle "outside" is still alive; the removed one has
  // left the count.
  EXPECT_EQ(platform::temp_dirs_in_use(), before + 1);
}

// A run that keeps a case's scratch: what the case makes inside the case's folder goes or stays
// with the folder, and a kept folder outlives its handle and the run's end, though not an
// interruption.
TEST(fs_test, nested_directories_go_with_their_parent_and_a_kept_one_only_with_an_interruption) {
  const std::size_t before = platform::temp_dirs_in_use();
  platform::temp_dir parent = scratch();
  fs::path inner;
  {
    std::error_code ec;
    const platform::temp_dir dir = platform::make_temp_dir_in(parent.path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    inner = dir.path();
    EXPECT_EQ(inner.parent_path(), parent.path());
    EXPECT_TRUE(is_temp_name(inner.filename().string())) << inner;
  }
  EXPECT_TRUE(fs::is_directory(inner));
  EXPECT_EQ(platform::temp_dirs_in_use(), before + 1);

  const fs::path kept = parent.path();
  EXPECT_TRUE(parent.keep());
  EXPECT_TRUE(parent.path().empty());
  EXPECT_EQ(platform::temp_dirs_in_use(), before);
  EXPECT_EQ(platform::remove_remaining_temp_dirs(), 0u);
  EXPECT_TRUE(fs::is_directory(inner));

  // In a process of its own: nothing made after an interruption would be allowed.
  EXPECT_EXIT(
      {
        bool refused = false;
        {  // std::exit runs no destructor of this block: the folder goes before it
          platform::temp_dir late = scratch();
          platform::refuse_new_temp_dirs();
          refused = !late.keep() && !late.path().empty();
        }
        std::exit(refused && !fs::exists(kept) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  std::error_code ec;
  fs::remove_all(kept, ec);
}

TEST(fs_test, write_file_writes_exactly_the_bytes_and_truncates) {
  const platform::temp_dir dir = scratch();
  const fs::path file = dir.path() / "f";
  static constexpr char raw[] = "a\r\nb\n\0\xff\xfe";
  // The length is given because the text contains a NUL: built from the pointer alone, the string
  // would end after 5 of its 8 bytes. The 1 taken off is the terminator that the literal adds.
  const std::string bytes(raw, sizeof raw - 1);
  std::error_code ec;

  platform::write_file(file, std::string(1000, 'z'), ec);
  ASSERT_FALSE(ec) << ec.message();
  // 8 bytes over 1,000: without truncation 992 z's would remain behind them. The CR LF and the
  // lone line feed show that no line-end translation takes place.
  platform::write_file(file, bytes, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(read_file(file), bytes);

  // Writing nothing still has to empty the file and leave it in place.
  platform::write_file(file, "", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);

  // A missing folder is reported and not created.
  platform::write_file(dir.path() / "missing" / "f", "x", ec);
  EXPECT_TRUE(ec);
  EXPECT_FALSE(ec.message().empty());
}

TEST(fs_test, utf8_paths_reach_the_system_unchanged) {
  // Two bytes for U+00E9 and three for U+6F22, with a space between: a conversion through a legacy
  // code page would spoil at least one of them.
  const std::string name = "dir \xc3\xa9 \xe6\xbc\xa2";
  const fs::path native = platform::path_from_utf8(name);
#ifdef _WIN32
  EXPECT_EQ(native.native(), L"dir \u00e9 \u6f22");
#else
  EXPECT_EQ(native.native(), name);
#endif
  EXPECT_EQ(platform::path_to_utf8(native), name);

  const platform::temp_dir dir = scratch();
  std::error_code ec;
  platform::write_file(dir.path() / native, "x", ec);
  ASSERT_FALSE(ec) << ec.message();
  // An ASSERT, because the line below dereferences the first entry, which is not allowed on an
  // empty listing.
  ASSERT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(platform::path_to_utf8(fs::directory_iterator(dir.path())->path().filename()), name);
}

TEST(fs_test, copy_executable_copies_bytes_and_permissions_over_an_old_file) {
  const platform::temp_dir dir = scratch();
  const fs::path source = dir.path() / "source.exe";
  const fs::path copy = dir.path() / "copy.exe";
  std::string bytes(200 * 1024 + 7, '\0');  // more than one buffer of the copy
  // The pattern repeats after 253 bytes, an odd length that does not line up with buffers sized by
  // powers of two. A block that was lost, doubled or swapped would therefore change the contents.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
  std::error_code ec;
  platform::write_file(source, bytes, ec);
  ASSERT_FALSE(ec) << ec.message();
  // 307,200 bytes against 204,807 in the source: if the target were not truncated, 102,393 z's
  // would remain at the end.
  platform::write_file(copy, std::string(300 * 1024, 'z'), ec);  // longer: must be cut
  ASSERT_FALSE(ec) << ec.message();
#ifndef _WIN32
  // A mode that newly created files do not normally get, so finding it on the copy shows that it
  // was carried over and not left to the umask.
  ASSERT_EQ(::chmod(source.c_str(), 0750), 0);
#endif

  platform::copy_executable(source, copy, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(read_file(copy), bytes);
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
#endif

  // The source copied onto itself stays whole.
  platform::copy_executable(source, source, ec);
  // Opening the target for writing would empty the source before it was read, so this must be
  // refused before anything is truncated.
  EXPECT_TRUE(ec);
  EXPECT_EQ(read_file(source), bytes);
}

TEST(fs_test, copy_executable_reports_the_systems_own_error) {
  const platform::temp_dir dir = scratch();
  const fs::path source = dir.path() / "source.exe";
  std::error_code ec;
  platform::write_file(source, "MZ not much of a program", ec);
  ASSERT_FALSE(ec) << ec.message();

  platform::copy_executable(source, dir.path() / "missing" / "copy.exe", ec);
#ifdef _WIN32
  constexpr int path_not_found = 3;  // ERROR_PATH_NOT_FOUND
#else
  constexpr int path_not_found = ENOENT;
#endif
  // Compares code and category, so an error replaced by a general "copy failed" would not pass.
  EXPECT_EQ(ec, platform::native_error(path_not_found)) << ec.message();
#ifndef _WIN32
  // The device does not exist on every POSIX system. It opens normally and fails at the write,
  // which tests a later step than the missing folder above.
  if (fs::exists("/dev/full")) {
    // Every write there fails as on a full disk.
    platform::copy_executable(source, "/dev/full", ec);
    // Comparing with std::errc matches by meaning, whichever of the standard categories holds the
    // code; the text is checked separately below.
    EXPECT_TRUE(ec == std::errc::no_space_on_device) << ec.message();
    EXPECT_EQ(ec.message(), std::generic_category().message(ENOSPC));
  }
#endif
}

TEST(fs_test, native_errors_carry_the_systems_description) {
  // 2 and 5: "not found" and "access denied" on Windows, ENOENT and EIO on POSIX.
  const std::string two = platform::native_error(2).message();
  const std::string five = platform::native_error(5).message();
  EXPECT_NE(two, five);
  for (const std::string& text : {two, five}) {
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n') << text;
    EXPECT_EQ(text.find("nknown"), std::string::npos) << text;
  }
}

#ifdef _WIN32
TEST(fs_test, system_temp_directory_is_an_existing_absolute_directory) {
  const fs::path dir = platform::system_temp_directory();
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_TRUE(fs::is_directory(dir));
}

// A TMP whose folders would pass the system's path limit, or one too long for the system to
// give at all, is refused by name before anything is made in it; one just short enough serves.
TEST(fs_test, temporary_folder_too_long_for_the_suite_is_named_and_refused) {
  const platform::temp_dir base = scratch();
  const std::wstring saved = [] {
    std::wstring value(32768, L'\0');
    value.resize(GetEnvironmentVariableW(L"TMP", value.data(), static_cast<DWORD>(value.size())));
    return value;
  }();
  struct row {
    std::size_t length;  // of the temporary folder's path
    bool made;
  };
  for (const row r : {row{platform::detail::longest_temp_parent, true},
                      row{platform::detail::longest_temp_parent + 1, false}, row{300, false}, row{400, false}}) {
    SCOPED_TRACE(r.length);
    std::wstring folder = base.path().native() + L"\\";
    folder.append(r.length - folder.size(), L'd');
    if (r.made) fs::create_directory(folder);
    ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", folder.c_str()));
    std::error_code ec;
    platform::temp_dir made = platform::make_temp_dir(ec);
    EXPECT_EQ(!ec, r.made) << ec.message();
    if (r.made) continue;
    EXPECT_EQ(ec, platform::temp_errc::temporary_folder_too_long);
    const std::string message = platform::temp_dir_error(ec);
    EXPECT_NE(message.find("TMP may name a folder of at most"), std::string::npos) << message;
    EXPECT_EQ(message.find("cannot create a directory in : "), std::string::npos) << message;
  }
  SetEnvironmentVariableW(L"TMP", saved.empty() ? nullptr : saved.c_str());
}
#else
TEST(fs_test, system_temp_directory_follows_the_environment) {
  const std::vector<const char*> names = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  struct env_case {
    std::vector<const char*> values;  // for TMPDIR, TMP, TEMP, TEMPDIR; nullptr: unset
    std::string expected;
  };
  const std::vector<env_case> cases = {
      {{"/d1", "/d2", "/d3", "/d4"}, "/d1"},          {{"", "/d2", "/d3", "/d4"}, "/d2"},
      {{nullptr, nullptr, "/d3", "/d4"}, "/d3"},      {{nullptr, nullptr, nullptr, "/d4"}, "/d4"},
      {{nullptr, nullptr, nullptr, nullptr}, "/tmp"},
  };
  for (const env_case& c : cases) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (c.values[i]) {
        setenv(names[i], c.values[i], 1);
      } else {
        unsetenv(names[i]);
      }
    }
    EXPECT_EQ(platform::system_temp_directory(), fs::path(c.expected));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (saved[i]) {
      setenv(names[i], saved[i]->c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}
#endif

}  // namespace

// One run's entries shared among components on several threads (ClaimEntry):
// every entry comes out once, only its own component hears of it, the largest
// entries start first, and folder permissions wait for every component.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "unzip.h"
#include "zip_builder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

struct SharedRun {
  std::mutex lock;
  std::set<uint32_t> claimed;
  std::map<uint32_t, size_t> claimedBy;       // entry -> component
  std::vector<std::vector<uint32_t>> order;   // per component, the entries it claimed in turn
  std::vector<std::multiset<std::string>> begun;
  std::vector<std::string> problems;
};

// Runs Components components over Archive, extracting into Out; each claims
// what nobody has.
std::vector<std::unique_ptr<TUnZip>> RunShared(const std::string& Archive, const fs::path& Out, size_t Components,
                                               SharedRun& run) {
  std::vector<std::unique_ptr<TUnZip>> zips;
  run.order.resize(Components);
  run.begun.resize(Components);
  for (size_t n = 0; n < Components; ++n) {
    auto zip = std::make_unique<TUnZip>();
    zip->SetArchiveFile(test::EngineForm(Archive));
    zip->SetExtractDir(test::EngineForm(Out.string()));
    zip->SetFileSpec({"*.*"});
    zip->CreateStoredDirs = true;
    zip->OutputRules.RestoreUnixModes = true;
    zip->ClaimEntry = [&run, n](uint32_t index) {
      const std::lock_guard<std::mutex> held(run.lock);
      if (!run.claimed.insert(index).second) return false;
      run.claimedBy[index] = n;
      run.order[n].push_back(index);
      return true;
    };
    zip->OnBegin = [&run, n](TZipCommon&, const std::string& name, int32_t, bool&) {
      const std::lock_guard<std::mutex> held(run.lock);
      run.begun[n].insert(name.substr(name.find_last_of("\\/") + 1));
    };
    zip->OnError = [&run](TZipCommon&, const std::string& file, const std::string&, const std::string&,
                          int32_t code) {
      const std::lock_guard<std::mutex> held(run.lock);
      run.problems.push_back(file + ": " + std::to_string(code));
    };
    zips.push_back(std::move(zip));
  }
  std::vector<std::thread> threads;
  for (auto& zip : zips) threads.emplace_back([z = zip.get()] { z->Extract(); });
  for (auto& t : threads) t.join();
  std::vector<TUnZip*> raw;
  for (auto& zip : zips) raw.push_back(zip.get());
  ApplySharedFolderModes(raw);
  return zips;
}

TEST(SharedRun, EveryEntryComesOutOnceAndOnlyItsComponentHearsOfIt) {
  test::TempFolder folder;
  std::vector<test::BuildEntry> entries;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".txt";
    const std::string data(static_cast<size_t>((i * 7919) % 20000), static_cast<char>('a' + i % 26));
    entries.push_back({.name = name, .data = data});
    expected[name] = data;
  }
  const std::string archive = folder.File("many.zip");
  test::WriteFile(archive, test::BuildZip(entries));

  for (const size_t components : {size_t{1}, size_t{2}, size_t{4}}) {
    SCOPED_TRACE(components);
    SharedRun run;
    const fs::path out = folder.Path() / ("out" + std::to_string(components));
    RunShared(archive, out, components, run);
    EXPECT_TRUE(run.problems.empty()) << run.problems.front();
    EXPECT_EQ(run.claimed.size(), entries.size());
    std::multiset<std::string> begunAll;
    for (size_t n = 0; n < components; ++n) {
      // A component hears only of the entries it claimed.
      std::multiset<std::string> mine;
      for (const uint32_t index : run.order[n]) mine.insert(fs::path(entries[index].name).filename().string());
      EXPECT_EQ(run.begun[n], mine);
      begunAll.insert(run.begun[n].begin(), run.begun[n].end());
      // Each walks the entries largest first.
      for (size_t k = 1; k < run.order[n].size(); ++k)
        EXPECT_GE(entries[run.order[n][k - 1]].data.size(), entries[run.order[n][k]].data.size());
    }
    EXPECT_EQ(begunAll.size(), entries.size());
    for (const auto& [name, data] : expected) EXPECT_EQ(test::Slurp((out / name).string()), data) << name;
  }
}

// A folder whose stored mode takes its write bit away still gets the files of
// entries another component extracts into it: its mode is set once all ended.
TEST(SharedRun, FolderModesWaitForEveryComponent) {
  test::TempFolder folder;
  std::vector<test::BuildEntry> entries;
  entries.push_back({.name = "locked/", .externalAttr = (040555u << 16) | 0x10u, .host = 3});
  for (int i = 0; i < 20; ++i)
    entries.push_back({.name = "locked/f" + std::to_string(i) + ".txt", .data = std::string(1000u + static_cast<size_t>(i), 'x')});
  const std::string archive = folder.File("locked.zip");
  test::WriteFile(archive, test::BuildZip(entries));
  SharedRun run;
  const fs::path out = folder.Path() / "out";
  RunShared(archive, out, 3, run);
  EXPECT_TRUE(run.problems.empty()) << run.problems.front();
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(fs::exists(out / "locked" / ("f" + std::to_string(i) + ".txt"))) << i;
  struct stat st {};
  ASSERT_EQ(::stat((out / "locked").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0555u);
  fs::permissions(out / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace vt

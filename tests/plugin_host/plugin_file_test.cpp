// A privileged core loads only plug-in files that nobody but root or its
// own user could have replaced. Run as root (as in CI): elsewhere the
// process holds no privilege and checks nothing.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "plugin_file.h"
#include "plugin_test_base.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

// Installs the plug-in a case loads, under `dir`; returns its path and,
// for a refused one, the part the refusal names.
struct Installed {
  fs::path plugin;
  fs::path blamed;
};

struct UnsafeFileCase {
  const char* name;
  std::function<Installed(const fs::path& dir)> install;
  const char* why;  // null: the file loads
};

Installed installSound(const fs::path& dir) {
  return {dvrtest::installPlugin("bare", dir / "plugins", "Sound.so"), {}};
}

const UnsafeFileCase kCases[] = {
    {"a sound file", installSound, nullptr},
    {"a 0666 file",
     [](const fs::path& dir) {
       const Installed installed = installSound(dir);
       fs::permissions(installed.plugin, fs::perms(0666));
       return Installed{installed.plugin, installed.plugin};
     },
     " is writable by group or others"},
    {"a 0777 folder",
     [](const fs::path& dir) {
       const Installed installed = installSound(dir);
       fs::permissions(dir / "plugins", fs::perms::all);
       return Installed{installed.plugin, dir / "plugins"};
     },
     " is writable by group or others"},
    {"a file of another user",
     [](const fs::path& dir) {
       const Installed installed = installSound(dir);
       if (chown(installed.plugin.c_str(), kOtherUser, kOtherUser) != 0) std::abort();
       return Installed{installed.plugin, installed.plugin};
     },
     " is owned by uid 65534"},
    {"a link to a writable file",
     [](const fs::path& dir) {
       const fs::path target = dvrtest::installPlugin("bare", dir / "elsewhere", "Target.so");
       fs::permissions(target, fs::perms(0666));
       fs::create_directories(dir / "plugins");
       fs::create_symlink(target, dir / "plugins" / "Linked.so");
       return Installed{dir / "plugins" / "Linked.so", fs::canonical(target)};
     },
     " is writable by group or others"},
    {"a link to a sound file",
     [](const fs::path& dir) {
       const fs::path target = dvrtest::installPlugin("bare", dir / "elsewhere", "Target.so");
       fs::create_directories(dir / "plugins");
       fs::create_symlink(target, dir / "plugins" / "Linked.so");
       return Installed{dir / "plugins" / "Linked.so", {}};
     },
     nullptr},
};

int ignoreEvents(ev::core::EventParms*, void*) { return 0; }

TEST(PluginFile, APrivilegedLoaderRefusesFilesSomeoneElseCouldReplace) {
  if (geteuid() != 0) GTEST_SKIP() << "only a privileged process checks its plug-in files";
  for (const UnsafeFileCase& c : kCases) {
    SCOPED_TRACE(c.name);
    dvrtest::resetFixture();
    const dvrtest::TempDir dir;  // a fresh path: the loader shares one instance per path
    const Installed installed = c.install(dir.path());
    const auto plugin =
        Plugin::CreateAndLoad(installed.plugin.string(), &ignoreEvents, "machine");
    if (c.why == nullptr) {
      EXPECT_TRUE(plugin->hasLibrary()) << plugin->errorMessage();
      EXPECT_EQ(plugin->loadCode(), 0);
      continue;
    }
    EXPECT_FALSE(plugin->hasLibrary());
    EXPECT_EQ(plugin->loadCode(), Plugin::kLoadCodeUnsafeFile);
    EXPECT_EQ(plugin->errorMessage(), installed.blamed.string() + c.why);
    EXPECT_TRUE(dvrtest::calls().empty()) << "the refused file ran " << dvrtest::calls()[0].call;
  }
}

// What the loader mapped is compared with the file checked, by device and
// inode, so a file swapped after its check is caught.
TEST(PluginFile, TheMappedObjectMustBeTheFileChecked) {
  if (geteuid() != 0) GTEST_SKIP() << "only a privileged process checks its plug-in files";
  const dvrtest::TempDir dir;
  const fs::path checked = dvrtest::installPlugin("bare", dir.path() / "plugins", "Checked.so");
  const fs::path other = dvrtest::installPlugin("bare", dir.path() / "plugins", "Other.so");
  const PluginFile file(checked.string(), true);
  ASSERT_EQ(file.refusal(), "");
  for (const auto& [path, same] : {std::pair{checked, true}, std::pair{other, false}}) {
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_EQ(file.isMappedAs(handle), same) << path;
    dlclose(handle);
  }
}

}  // namespace

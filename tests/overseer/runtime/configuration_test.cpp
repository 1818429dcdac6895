#include "runtime/configuration.h"

#include <gmock/gmock.h>

#include <array>
#include <regex>
#include <set>

#include "root/initialization.h"
#include "sdk/files/temporary_folder.h"

namespace {

using overseer::Configuration;
using overseer::Invocation;
using overseer::Result;
using testing::HasSubstr;

/// A fresh controller root whose settings a test writes.
class Settings : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(overseer::initializeRoot(folder / "site")); }

    std::string asWritten() const { return contentOf(folder / "site/overseer.conf"); }

    Result<Invocation> read(const std::string& text, std::vector<std::string> words = {}) {
        folder.write("site/overseer.conf", text);
        const std::string root = (folder / "site").string();
        std::vector<const char*> arguments{"overseer", "--root", root.c_str()};
        for (const std::string& word : words) arguments.push_back(word.c_str());
        return overseer::readInvocation(static_cast<int>(arguments.size()), arguments.data());
    }

    std::string refusalOf(const std::string& text) {
        const Result<Invocation> read = this->read(text);
        return read ? "(accepted)" : read.error().message;
    }

    TemporaryFolder folder;
};

/// The settings that the program declares, out of its own help.
std::set<std::string> declaredKeys() {
    testing::internal::CaptureStdout();
    const std::array<const char*, 2> arguments{"overseer", "--help"};
    const Result<Invocation> help = overseer::readInvocation(2, arguments.data());
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(help && help->action == Invocation::Action::kExit);
    std::set<std::string> keys;
    const std::regex option("\\n  (?:-.,)?--([a-z-]+)");
    for (std::sregex_iterator at(text.begin(), text.end(), option), end; at != end; ++at) {
        keys.insert((*at)[1]);
    }
    for (const char* only : {"help", "version", "root"}) EXPECT_EQ(keys.erase(only), 1u) << only;
    return keys;
}

TEST_F(Settings, EachIsInTheFileThatInitWritesAndInTheGuideForOperators) {
    const std::string written = asWritten();
    const std::string guide = contentOf(OPERATING_GUIDE);
    const std::set<std::string> keys = declaredKeys();
    EXPECT_GT(keys.size(), 8u);
    for (const std::string& key : keys) {
        EXPECT_THAT(written, HasSubstr("\n#" + key + " = "));
        EXPECT_THAT(guide, HasSubstr("\n| `" + key + "` | "));
    }
}

TEST_F(Settings, ThatInitWritesAsDefaultsAreTheDefaults) {
    const Result<Invocation> untouched = read(asWritten());
    ASSERT_TRUE(untouched) << untouched.error().message;
    const std::string named =
        std::regex_replace(asWritten(), std::regex("\n#([a-z-]+ = )"), "\n$1");
    const Result<Invocation> spelled = read(named);
    ASSERT_TRUE(spelled) << spelled.error().message;

    const Configuration& defaults = untouched->configuration;
    const Configuration& shown = spelled->configuration;
    EXPECT_EQ(shown.logLevel, defaults.logLevel);
    EXPECT_EQ(shown.transfers, defaults.transfers);
    EXPECT_EQ(shown.lowSpeedRate, defaults.lowSpeedRate);
    EXPECT_EQ(shown.lowSpeedTime, defaults.lowSpeedTime);
    EXPECT_EQ(shown.commandTimeLimit, defaults.commandTimeLimit);
    EXPECT_EQ(shown.version, defaults.version);
    EXPECT_EQ(shown.timingNamespaces, defaults.timingNamespaces);
    // What has no default is shown by an example.
    EXPECT_TRUE(defaults.catalogue.empty() && defaults.agents.empty() && defaults.statsd.empty());
    EXPECT_EQ(shown.catalogue, "https://catalogue.example.com/solr");
    EXPECT_EQ(shown.agents.size(), 1u);
    EXPECT_EQ(shown.proxy, "proxy.example.com:3128");
}

TEST_F(Settings, OfTheCommandLineWin) {
    const Result<Invocation> invocation =
        read("transfers = 3\nlog-level = \"warn\"\n", {"--transfers", "9"});
    ASSERT_TRUE(invocation) << invocation.error().message;
    EXPECT_EQ(invocation->configuration.transfers, 9);
    EXPECT_EQ(invocation->configuration.logLevel, "warn");
}

TEST_F(Settings, ThatMakeNoSenseAreRefusedWithTheirPlace) {
    const std::pair<const char*, const char*> cases[] = {
        {"\ntransfers = many\n", "overseer.conf line 2: "},
        {"transfers = 65\n", "overseer.conf line 1: "},
        {"# fine\n\ntrnsfers = 3\n", "overseer.conf line 3: "},
        {"log-level = \"loud\"\n", "overseer.conf line 1: "},
        {"catalogue = \"ftp://catalogue.example\"\n", "neither http nor https"},
        {"catalogue = \"https://catalogue.example/?a=b\"\n", "no query"},
        {"catalogue = \"https://me:secret@catalogue.example/\"\n", "credentials"},
        {"statsd = \"127.0.0.1\"\n", "HOST:PORT"},
        {"proxy = \"http://proxy.example:99999\"\n", "HOST:PORT"},
        {"host-version = \"3.1\"\n", "major.minor.build"},
    };
    for (const auto& [text, reason] : cases) {
        EXPECT_THAT(refusalOf(text), HasSubstr(reason)) << text;
    }
}

}  // namespace

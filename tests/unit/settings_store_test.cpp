/*
 * Checks how settings are saved, read and converted in the registry-like store, each test in a
 * temporary home. Values are kept as encoded hexadecimal text under one key, and a marker value
 * beside them tells this form from the older scrambled one. Single settings go straight to the
 * store, while LoadSettings copies the whole set into the process-wide LoginData. Forked processes
 * and threads are used to show that a killed writer or a racing conversion does not spoil what
 * readers see.
 */
#include "settings/settings_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "model/errors.hpp"
#include "model/state.hpp"
#include "settings/crypt.hpp"
#include "temp_home.hpp"

namespace quorvel {
namespace {

using platform::Registry;
using platform::RegType;
using namespace settings_detail;

class SettingsStoreTest : public ::testing::Test {
 protected:
  // LoginData outlives a test, so values loaded by one would otherwise show up in the next.
  void SetUp() override { LoginData.Set({}); }

  // Writes a value the way the older storage form did: the scrambled text itself.
  static void WriteLegacy(std::string_view name, std::string_view plain) {
    // No marker is written here, which is what makes the value count as legacy. Decoding it means
    // applying ScrambleText again with the same key word.
    Registry().WriteString(kSettingsKey, name, ScrambleText(plain, kStoreKeyWord));
  }
  // Returns the text as stored, without decoding, so that a test can see which form a value is in.
  static std::string Raw(std::string_view name) {
    Registry registry;
    return ReadRawString(registry, name);
  }

  testing::TempHome home_;
};

TEST_F(SettingsStoreTest, FirstRunReadsNothingAndCreatesNothing) {
  LoginData.Update([](TKassaAuthorization& s) { s.URL = "kept"; });
  // True means a first run: there is nothing to load, and LoginData keeps what it had.
  EXPECT_TRUE(LoadSettings());
  EXPECT_EQ(LoginData.Get().URL, "kept");
  EXPECT_EQ(ReadSetting(setting::KassaToken), "");
  EXPECT_FALSE(std::filesystem::exists(Registry::DefaultPath()));
}

TEST_F(SettingsStoreTest, EmptyStoreFileIsAFirstRun) {
  // What a writer leaves for an instant after creating the file and before its first commit.
  std::filesystem::create_directories(Registry::DefaultPath().parent_path());
  // Opening the stream is enough to create the file, with a length of zero.
  std::ofstream(Registry::DefaultPath()).flush();
  ASSERT_EQ(std::filesystem::file_size(Registry::DefaultPath()), 0u);
  EXPECT_TRUE(LoadSettings());
  EXPECT_EQ(ReadSetting(setting::KassaToken), "");
}

// A child is killed in the middle of a large transaction, and a second child then reads the store.
// The test first proves that unfinished pages really reached the file, since otherwise there would
// be nothing to roll back.
TEST_F(SettingsStoreTest, WriterKilledInsideItsTransactionLeavesTheOldValues) {
  TKassaAuthorization before;
  before.URL = "https://kassa.example/";
  before.Name = "ТОО Ромашка";
  ASSERT_TRUE(SaveSettings(before));
  ASSERT_TRUE(WriteSetting(setting::KassaToken, "old-token"));
  const std::filesystem::path file = Registry::DefaultPath();
  const auto size_before = std::filesystem::file_size(file);

  // The child sends one byte when its writes are done, so the parent does not kill it too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The writer: changes values and dies before its COMMIT.
    ::close(ready[0]);
    try {
      Registry registry;
      registry.Begin(true);
      registry.WriteString(kSettingsKey, setting::KassaToken, EncodeForStore("new-token"));
      registry.WriteString(kSettingsKey, setting::URL, EncodeForStore("half-written"));
      // More than SQLite's page cache holds: changed pages reach the database file before COMMIT.
      registry.WriteValue(kSettingsKey, "Filler", RegType::Binary, std::string(8 << 20, 'x'));
      const char byte = 1;
      // Waiting here keeps the transaction open until SIGKILL, so no destructor gets the chance to
      // end it in an orderly way.
      if (::write(ready[1], &byte, 1) == 1) ::pause();
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(ready[1]);
  char byte = 0;
  // If the child fails and exits without writing, read returns 0 at end of file, because the
  // parent has closed its own write end. The test then fails instead of hanging.
  const bool reached = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(reached) << "the writer failed before its transaction was under way";
  ASSERT_TRUE(WIFSIGNALED(status));
  // The journal holds the original pages, and the rollback depends on it being left beside the
  // database.
  ASSERT_TRUE(std::filesystem::exists(file.string() + "-journal"));
  ASSERT_GT(std::filesystem::file_size(file), size_before) << "the half-written pages are in the file";

  // The till's next process reads first, on a connection of its own (this process would reuse the one
  // its writes left open): its read rolls the dead writer's pages back.
  int answer[2];
  // The reader's memory is its own, so its result has to come back through a pipe.
  ASSERT_EQ(::pipe(answer), 0);
  const pid_t reader = ::fork();
  ASSERT_NE(reader, -1);
  if (reader == 0) {
    ::close(answer[0]);
    std::string seen;
    try {
      // Both results travel in one string. LoadSettings runs before LoginData is read, so the URL
      // is the one just loaded.
      seen = ReadSetting(setting::KassaToken) + "|" + (LoadSettings() ? "first run" : LoginData.Get().URL);
    } catch (const std::exception& e) {
      // The error text is sent in place of the values, so a failed read shows up in the comparison
      // below.
      seen = e.what();
    }
    const bool sent = ::write(answer[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(answer[1]);
  std::string seen;
  char buffer[256];
  // Reads until end of file, which comes when the reader exits; the parent's copy of the write end
  // must be closed by then.
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;)
    seen.append(buffer, static_cast<size_t>(n));
  ::close(answer[0]);
  ::waitpid(reader, &status, 0);
  EXPECT_EQ(seen, "old-token|https://kassa.example/");
  // The reader has finished the rollback, so no journal remains.
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-journal"));

  // The same values must also be seen by this process, through the connection it had before the
  // crash.
  EXPECT_EQ(ReadSetting(setting::KassaToken), "old-token");
  ASSERT_FALSE(LoadSettings());
  EXPECT_EQ(LoginData.Get().URL, "https://kassa.example/");
  EXPECT_EQ(LoginData.Get().Name, "ТОО Ромашка");
  // The whole transaction is gone, not just the two settings compared above.
  EXPECT_FALSE(Registry().ValueExists(kSettingsKey, "Filler"));
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-journal"));
}

// An existing key without values is not a first run. LoadSettings returns false and overwrites
// LoginData, so "old" becomes empty, and the two fields below fall back to "0".
TEST_F(SettingsStoreTest, EmptyKeyGivesEmptyFieldsAndTwoDefaults) {
  Registry().CreateKey(kSettingsKey);
  LoginData.Update([](TKassaAuthorization& s) { s.URL = "old"; });
  EXPECT_FALSE(LoadSettings());
  const TKassaAuthorization s = LoginData.Get();
  EXPECT_EQ(s.URL, "");
  EXPECT_EQ(s.Password, "");
  EXPECT_EQ(s.RoundType, "0");
  EXPECT_EQ(s.ConnectionMethod, "0");
}

TEST_F(SettingsStoreTest, SaveThenLoadRoundTripsEveryField) {
  // Filled by position, so the values must follow the order in which the struct declares its
  // fields. Swapping two text fields there would still compile.
  TKassaAuthorization in{"login",
                         "token-Ж",
                         "ZNK-1",
                         "https://kassa.example/",
                         "https://127.0.0.5",
                         "2",
                         "ТОО «Ромашка»",
                         "123456789012",
                         "5000",
                         "12",
                         "13",
                         "1",
                         "1",
                         "1",
                         "pay"};
  ASSERT_TRUE(SaveSettings(in));
  ASSERT_FALSE(LoadSettings());
  const TKassaAuthorization out = LoginData.Get();
  EXPECT_EQ(out.Login, in.Login);
  EXPECT_EQ(out.Password, in.Password);
  EXPECT_EQ(out.URL, in.URL);
  EXPECT_EQ(out.Name, in.Name);
  EXPECT_EQ(out.PaymentSetting, in.PaymentSetting);
  EXPECT_EQ(out.UseNds, "1");
  // Saving sets the marker too; without it the hexadecimal values would be read as legacy text.
  EXPECT_EQ(Raw(kFormatMarker), "1");
  EXPECT_TRUE(IsHexText(Raw(setting::Name)));  // nothing in the clear
  EXPECT_EQ(Raw(setting::Name).find("Ромашка"), std::string::npos);

  // The two empty values load differently: UseNds comes back as "0", Timeout stays empty.
  in.UseNds = "";
  in.Timeout = "";  // an empty value is stored as an empty string
  SaveSettings(in);
  LoadSettings();
  EXPECT_EQ(LoginData.Get().UseNds, "0");
  EXPECT_EQ(LoginData.Get().Timeout, "");
  // An empty string is stored as its UTF-16 terminator alone, two zero bytes, so the value exists
  // and is not merely missing.
  EXPECT_EQ(Registry().QueryValue(kSettingsKey, setting::Timeout)->Data, std::string(2, '\0'));
}

TEST_F(SettingsStoreTest, SingleValuesAndCaseInsensitiveNames) {
  ASSERT_TRUE(WriteSetting(setting::KassaToken, "kt-1"));
  EXPECT_EQ(ReadSetting("ktk"), "kt-1");
  ASSERT_TRUE(WriteSetting("KTK", "kt-2"));
  EXPECT_EQ(ReadSetting(setting::KassaToken), "kt-2");
  EXPECT_EQ(ReadSetting(setting::RefreshToken), "");
  // These helpers write the same values that ReadSetting finds under Bin and Name.
  ASSERT_TRUE(SaveCompanyBin("990140000123"));
  ASSERT_TRUE(SaveCompanyName("ИП Оспанов"));
  EXPECT_EQ(ReadSetting(setting::Bin), "990140000123");
  EXPECT_EQ(ReadSetting(setting::Name), "ИП Оспанов");
  // Outside the code page: replaced, as the store's conversion does.
  ASSERT_TRUE(WriteSetting(setting::Name, "Shop 中"));
  EXPECT_EQ(ReadSetting(setting::Name), "Shop ?");
  // Several at once, in the order asked for, a missing one empty.
  EXPECT_EQ(ReadSettings({setting::Bin, setting::RefreshToken, "ktk"}),
            (std::vector<std::string>{"990140000123", "", "kt-2"}));
}

TEST_F(SettingsStoreTest, ValuesOfOtherTypesOrTooShortReadEmpty) {
  // This write also sets the marker, which the hexadecimal ZNK value below needs to be decoded
  // properly.
  WriteSetting(setting::Bin, "x");
  Registry registry;
  // The bytes are 5000 as a little-endian number (0x1388). A number is not converted to text, so
  // the setting reads as empty.
  registry.WriteValue(kSettingsKey, setting::Timeout, RegType::Dword, std::string("\x88\x13\0\0", 4));
  // One byte is less than a single UTF-16 unit.
  registry.WriteValue(kSettingsKey, setting::Pin, RegType::Sz, std::string(1, 'A'));
  // The expandable string type is accepted just like the plain one.
  registry.WriteValue(kSettingsKey, setting::ZNK, RegType::ExpandSz,
                      platform::EncodeRegString(EncodeForStore("Z1")));
  EXPECT_EQ(ReadSetting(setting::Timeout), "");
  EXPECT_EQ(ReadSetting(setting::Pin), "");
  EXPECT_EQ(ReadSetting(setting::ZNK), "Z1");
}

TEST_F(SettingsStoreTest, DecodeChoosesTheFormByMarkerAndShape) {
  const std::string hex = EncodeForStore("value");
  const std::string legacy = ScrambleText("value", kStoreKeyWord);
  EXPECT_EQ(DecodeStored(hex, true), "value");
  EXPECT_EQ(DecodeStored(legacy, true), "value");  // not hex: legacy even with the marker
  EXPECT_EQ(DecodeStored(legacy, false), "value");
  // The wrong form gives garbled text rather than an error, so the marker has to be right.
  EXPECT_EQ(DecodeStored(hex, false), ScrambleText(hex, kStoreKeyWord));  // no marker: always legacy
  // Dropping one digit leaves an odd count, which cannot be whole bytes, so the text is taken for
  // legacy even with the marker.
  EXPECT_EQ(DecodeStored(hex.substr(1), true), ScrambleText(hex.substr(1), kStoreKeyWord));  // odd length
  // Empty text does not count as hexadecimal.
  EXPECT_FALSE(IsHexText(""));
  EXPECT_FALSE(IsHexText("0G"));
  EXPECT_TRUE(IsHexText("0aF9"));
  EXPECT_EQ(HexToBytes("0aF9"), "\x0a\xf9");
  // Digits are read in either case but written in capitals.
  EXPECT_EQ(BytesToHex("\x0a\xf9"), "0AF9");
}

TEST_F(SettingsStoreTest, MarkerMustBeExactlyOne) {
  // The trailing space alone makes the marker invalid.
  Registry().WriteString(kSettingsKey, kFormatMarker, "1 ");
  Registry().WriteString(kSettingsKey, setting::Pin, EncodeForStore("10.0.0.1"));
  // Without a valid marker the hexadecimal text is taken for a legacy string.
  EXPECT_NE(ReadSetting(setting::Pin), "10.0.0.1");
  Registry registry;
  EXPECT_FALSE(StoredAsHex(registry));
}

TEST_F(SettingsStoreTest, FirstWriteConvertsLegacyValuesAndKeepsThem) {
  WriteLegacy(setting::URL, "https://kassa.example/");
  WriteLegacy(setting::Name, "ТОО Ромашка");
  WriteLegacy(setting::Pin, "");  // empty stays empty
  // A legacy value with a NUL inside and NULs after it, as older writers left them.
  const std::string inner = ScrambleText(std::string("ab\0cd", 5), kStoreKeyWord);
  // EncodeRegString's result gets four more zero bytes, that is two extra UTF-16 NULs. Reading
  // must drop those at the end and keep the one inside, giving the five bytes of "ab\0cd".
  Registry().WriteValue(kSettingsKey, setting::ZNK, RegType::Sz,
                        platform::EncodeRegString(inner) + std::string(4, '\0'));
  // A legacy value whose scrambled text happens to be hexadecimal digits: without the marker it is
  // legacy all the same, and the conversion must re-encode it rather than take it for converted.
  std::string looks_hex;
  // Works backwards: unscrambling a hexadecimal candidate gives the plain text that WriteLegacy
  // will scramble into it.
  for (const char* scrambled : {"3A4F5B", "C0FFEE12", "DEADBEEF00"}) {
    const std::string plain = ScrambleText(scrambled, kStoreKeyWord);
    // A candidate is usable if scrambling its plain text gives the candidate back. One with a NUL
    // is passed over.
    if (plain.find('\0') == std::string::npos && ScrambleText(plain, kStoreKeyWord) == scrambled) {
      looks_hex = plain;
      break;
    }
  }
  // Without a usable candidate the case would go untested, so the test stops here.
  ASSERT_FALSE(looks_hex.empty());
  WriteLegacy(setting::PyS, looks_hex);
  ASSERT_TRUE(IsHexText(Raw(setting::PyS)));

  // Before any write, the values must already read correctly in their legacy form.
  EXPECT_EQ(ReadSetting(setting::URL), "https://kassa.example/");
  EXPECT_EQ(ReadSetting(setting::ZNK), std::string("ab\0cd", 5));
  EXPECT_EQ(ReadSetting(setting::PyS), looks_hex);

  // Writing one unrelated setting converts the others and sets the marker. The two belong
  // together: a marker without the conversion would make PyS decode as hexadecimal.
  ASSERT_TRUE(WriteSetting(setting::KassaToken, "new-token"));
  EXPECT_EQ(Raw(kFormatMarker), "1");
  for (std::string_view name : {setting::URL, setting::Name, setting::ZNK})
    EXPECT_TRUE(IsHexText(Raw(name))) << name;
  EXPECT_EQ(Raw(setting::Pin), "");
  EXPECT_EQ(ReadSetting(setting::URL), "https://kassa.example/");
  EXPECT_EQ(ReadSetting(setting::Name), "ТОО Ромашка");
  EXPECT_EQ(ReadSetting(setting::ZNK), std::string("ab\0cd", 5));
  // This holds only if PyS was encoded again; its old text, read with the marker set, would decode
  // to something else.
  EXPECT_EQ(ReadSetting(setting::PyS), looks_hex);
  EXPECT_EQ(ReadSetting(setting::KassaToken), "new-token");
  ASSERT_FALSE(LoadSettings());
  EXPECT_EQ(LoginData.Get().Name, "ТОО Ромашка");
  EXPECT_EQ(LoginData.Get().PyS, looks_hex);
}

TEST_F(SettingsStoreTest, BrokenStoreNeverCrashes) {
  std::filesystem::create_directories(Registry::DefaultPath().parent_path());
  std::ofstream(Registry::DefaultPath()) << "this is not a database, not at all" << std::string(2000, '!');
  // Single reads and writes report a broken store by an empty value or false, while loading and
  // the company helpers throw.
  EXPECT_EQ(ReadSetting(setting::KassaToken), "");
  EXPECT_EQ(ReadSettings({setting::KassaToken, setting::Bin}), (std::vector<std::string>{"", ""}));
  EXPECT_FALSE(WriteSetting(setting::KassaToken, "x"));
  // It must throw here, since returning true would pass the broken store off as a first run.
  EXPECT_THROW(LoadSettings(), TStoreError);
  EXPECT_THROW(SaveCompanyBin("1"), TStoreError);
}

TEST_F(SettingsStoreTest, UnwritableFolderFailsWithoutClaimingSuccess) {
  // The configuration folder is a file here, so the store can be neither created nor written.
  std::ofstream(home_.Path() / "blocker") << "x";
  setenv("XDG_CONFIG_HOME", (home_.Path() / "blocker").c_str(), 1);
  EXPECT_FALSE(WriteSetting(setting::KassaToken, "x"));
  EXPECT_EQ(ReadSetting(setting::KassaToken), "");
  // A store that cannot exist counts as a first run, unlike one that exists and is broken.
  EXPECT_TRUE(LoadSettings());
  EXPECT_THROW(SaveSettings({}), TStoreError);
}

TEST_F(SettingsStoreTest, ConcurrentReadsAndWritesStayConsistent) {
  // Start from legacy values so that the conversion races with the writers and readers.
  WriteLegacy(setting::URL, "https://kassa.example/");
  WriteLegacy(setting::Name, "Ромашка");
  // Each name gets one writer and one reader, eight threads in all.
  const std::string names[] = {"KTK", "RTK", "ATK", "KFN"};
  // Shared by all the threads, hence atomic. It is checked after they have been joined.
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (const std::string& name : names) {
    threads.emplace_back([&, name] {
      for (int i = 0; i < 15; ++i) {
        if (!WriteSetting(name, name + "-" + std::to_string(i))) bad = true;
      }
    });
    threads.emplace_back([&, name] {
      for (int i = 0; i < 15; ++i) {
        const std::string v = ReadSetting(name);
        // Empty is allowed, since a reader may come before the first write. Anything else must
        // start with the setting's own name.
        if (!v.empty() && v.rfind(name + "-", 0) != 0) bad = true;
        // The legacy values must read the same before, during and after the conversion.
        if (ReadSetting(setting::URL) != "https://kassa.example/") bad = true;
        if (ReadSetting(setting::Name) != "Ромашка") bad = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(bad);
  // With a single writer per name, the last of its 15 writes (0 to 14) must be the one that stays.
  for (const std::string& name : names) EXPECT_EQ(ReadSetting(name), name + "-14");
  EXPECT_EQ(ReadSetting(setting::Name), "Ромашка");
}

TEST(IsInteger, ThirtyTwoBitDecimalOnly) {
  // 2147483647 is the largest 32-bit signed value, and one more is refused. A sign needs digits
  // after it, and spaces are not skipped.
  const std::pair<std::string_view, bool> cases[] = {
      {"0", true}, {"-12", true}, {"+7", true},  {"2147483647", true}, {"2147483648", false},
      {"", false}, {"1a", false}, {" 1", false}, {"+", false},         {"-", false}};
  for (const auto& [text, want] : cases) EXPECT_EQ(IsInteger(text), want) << text;
}

}  // namespace
}  // namespace quorvel

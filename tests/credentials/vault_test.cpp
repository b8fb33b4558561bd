/*
 * Tests saving and loading of the credential file, which holds a JSON object passed through a
 * Protection. Tests that pass no Protection use the real Secret Service, so they need a session
 * bus and an unlocked default keyring; the others pass a fake to force a refusal or a chosen plain
 * text. Cases that need another environment run vault_tool as a separate process. Throughout, a
 * failure must leave an earlier file as it was and must not reveal a key.
 */
#include "credentials/vault.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include "core/utils/files.h"
#include "core/utils/process.h"
#include "support/platform_cases.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

// A protection service that must not be asked, or that refuses.
class ScriptedProtection : public Protection {
 public:
  SecureBytes protect(std::string_view) override { return call(); }
  SecureBytes unprotect(std::string_view) override { return call(); }
  // Counts the calls in both directions, so a test can prove that the service was not asked at
  // all.
  int calls = 0;

 private:
  SecureBytes call() {
    ++calls;
    throw ProtectionError(PROTECTION_FAILED);
  }
};

// A protection service that opens any blob to the plain text it was given.
class PlainProtection : public Protection {
 public:
  explicit PlainProtection(std::string plain) : plain_(std::move(plain)) {}
  SecureBytes protect(std::string_view) override { return SecureBytes(std::string_view("blob")); }
  // Ignores the blob, so the test alone decides what load has to parse.
  SecureBytes unprotect(std::string_view) override { return SecureBytes(std::string_view(plain_)); }

 private:
  std::string plain_;
};

// Runs vault_tool with the given arguments and waits up to 60 seconds. The tool prints failures to
// standard output, so callers compare stdout_text even for errors.
CommandResult tool(std::vector<std::string> args, bool without_service = false) {
  std::vector<std::string> cmd;
  // Points the child at a bus socket that doesn't exist, so it can't reach the Secret Service;
  // this process keeps its own connection.
  if (without_service) cmd = {"env", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};
  cmd.push_back(std::string(PICTORA_TEST_BIN) + "/vault_tool");
  cmd.insert(cmd.end(), args.begin(), args.end());
  return run_cmd(cmd, 60);
}

TEST(Vault, MissingFileLoadsEmptyWithoutAskingTheService) {
  test::TempDir dir;
  ScriptedProtection protection;
  // The file is looked for first; had the service been asked, this Protection would have thrown.
  EXPECT_EQ(load(dir / "credentials.dpapi", protection), Json::object());
  EXPECT_EQ(protection.calls, 0);
  EXPECT_EQ(load(dir / "credentials.dpapi"), Json::object());
}

TEST(Vault, SavedKeysComeBackAndNeverStandInTheFile) {
  test::TempDir dir;
  Json values = Json::object();
  for (const auto& [name, key] : test::SAVED_KEYS) values[name] = key;
  save(dir / "credentials.dpapi", values);
  EXPECT_EQ(load(dir / "credentials.dpapi"), values);
  EXPECT_EQ(load(dir / "credentials.dpapi").begin().key(), "order_key");
  // Walks the whole folder and not just the target, so a leftover temporary file holding a key
  // would be found too.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    const std::string bytes = read_file(entry.path());
    for (const char* secret : test::KEY_FRAGMENTS)
      EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path() << " holds " << secret;
  }
  // A second save replaces the file whole.
  save(dir / "credentials.dpapi", Json{{"order_key", ""}, {"gemini_key", "g2"}});
  EXPECT_EQ(load(dir / "credentials.dpapi")["gemini_key"], "g2");
}

TEST(Vault, WritesThroughAPendingSiblingAndLeavesOnlyTheTarget) {
  // Only the last extension is replaced, and a name without one gets the suffix added: "a.b.c"
  // becomes "a.b.pending".
  EXPECT_EQ(pending_path("/d/credentials.dpapi"), "/d/credentials.pending");
  EXPECT_EQ(pending_path("/d/secret"), "/d/secret.pending");
  EXPECT_EQ(pending_path("/d/a.b.c"), "/d/a.b.pending");
  test::TempDir dir;
  save(dir / "secret", Json{{"key", "abc-def"}});
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"secret"});
  EXPECT_EQ(load(dir / "secret")["key"], "abc-def");
}

TEST(Vault, SavedFilesAreTheUsersAloneWhateverTheUmask) {
  test::TempDir dir;
  // With a umask of zero no permission bits are masked out, so 0600 can only come from save
  // itself. The umask belongs to the whole process and is put back before the checks.
  const mode_t old = ::umask(0);
  save(dir / "credentials.dpapi", Json{{"order_key", "k"}});
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "credentials.dpapi").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Vault, UnreadablePlainTextFailsWithoutQuotingIt) {
  test::TempDir dir;
  // The content is irrelevant to the fake, but the file must exist or load would return an empty
  // object without calling it.
  write_file(dir / "credentials.dpapi", "blob");
  // Texts the JSON reader would quote in its error: the key must not come back in any message.
  for (const std::string plain : {R"({"order_key": "sk-LEAK-123)", R"(sk-LEAK-123)", R"(["sk-LEAK-123"])",
                                  "{\"order_key\": \"sk-LEAK-123\xff\"}"}) {
    PlainProtection protection(plain);
    const std::string text = test::error_text([&] { load(dir / "credentials.dpapi", protection); });
    // The array is valid JSON and still gets this message, as do the cut-off object, the bare text
    // and the invalid byte.
    EXPECT_EQ(text, "saved credentials are not a JSON object") << plain;
  }
}

TEST(Vault, AFileThatCannotBeLookedForIsNotTakenForNoFile) {
  test::TempDir dir;
  fs::create_symlink("loop", dir / "loop");  // every look inside it fails, even for root
  ScriptedProtection protection;
  // Were this taken for a missing file, the caller would see an empty object, as if no key had
  // ever been saved.
  EXPECT_THROW(load(dir / "loop/credentials.dpapi", protection), FileError);
  EXPECT_EQ(protection.calls, 0);
}

TEST(Vault, FailedProtectionWritesNothingAndKeepsTheEarlierFile) {
  test::TempDir dir;
  save(dir / "credentials.dpapi", Json{{"gemini_key", "first"}});
  const std::string before = read_file(dir / "credentials.dpapi");
  ScriptedProtection refusing;
  EXPECT_EQ(test::error_text([&] {
              save(dir / "credentials.dpapi", Json{{"gemini_key", "second"}}, refusing);
            }),
            PROTECTION_FAILED);
  // Protection comes before any write, so a refusal leaves the old bytes and no pending file.
  EXPECT_EQ(read_file(dir / "credentials.dpapi"), before);
  EXPECT_FALSE(fs::exists(dir / "credentials.pending"));
}

TEST(Vault, DamagedOrTruncatedFilesCannotBeOpenedAndStayInPlace) {
  test::TempDir dir;
  save(dir / "credentials.dpapi", Json{{"gemini_key", "k"}});
  const std::string good = read_file(dir / "credentials.dpapi");
  for (const test::Damage& damage : test::DAMAGES) {
    // Each damage starts from the intact bytes, so the cases don't add up.
    const std::string bytes = damage.apply(good);
    write_file(dir / "credentials.dpapi", bytes);
    EXPECT_EQ(test::error_text([&] { load(dir / "credentials.dpapi"); }), PROTECTION_FAILED) << damage.name;
    // A failed load neither deletes nor rewrites the file.
    EXPECT_EQ(read_file(dir / "credentials.dpapi"), bytes) << damage.name;
  }
}

TEST(Vault, FileMadeUnderAnotherKeyCannotBeOpened) {
  test::TempDir dir;
  save(dir / "credentials.dpapi", Json{{"gemini_key", "k"}});
  // The keyring forgets the user's key, as on another machine or for another user.
  SecretSchema schema{};
  // Name and attribute must match those the vault stores its key under, or nothing is found to
  // clear.
  schema.name = "com.velmora.Pictora.CredentialKey";
  schema.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
  // The call returns true only if an item was removed, so this also proves that the save had put a
  // key there.
  ASSERT_TRUE(secret_password_clear_sync(&schema, nullptr, nullptr, "purpose", "credential-file-key", nullptr));
  EXPECT_EQ(test::error_text([&] { load(dir / "credentials.dpapi"); }), PROTECTION_FAILED);
  save(dir / "other", Json{{"gemini_key", "new"}});  // a new key is made for the next save
  // The new key doesn't bring the old file back: it was sealed with the one that is gone.
  EXPECT_EQ(test::error_text([&] { load(dir / "credentials.dpapi"); }), PROTECTION_FAILED);
  EXPECT_EQ(load(dir / "other")["gemini_key"], "new");
}

TEST(Vault, WithoutTheSecretServiceNothingIsSavedAndMissingFilesStillLoad) {
  test::TempDir dir;
  const CommandResult saved = tool({"save", (dir / "secret").string(), "abc-def"}, true);
  EXPECT_EQ(saved.returncode, 1);
  EXPECT_EQ(saved.stdout_text, std::string(PROTECTION_UNAVAILABLE) + "\n");
  EXPECT_FALSE(fs::exists(dir / "secret"));
  EXPECT_FALSE(fs::exists(dir / "secret.pending"));
  // Loading a missing file succeeds even with no service, because the file is looked for first.
  const CommandResult missing = tool({"load", (dir / "secret").string()}, true);
  EXPECT_EQ(missing.returncode, 0);
  EXPECT_EQ(missing.stdout_text, "{}\n");
  // Saved by this process, which still reaches the service; the child then finds a file and has to
  // ask for the key.
  save(dir / "existing", Json{{"key", "v"}});
  EXPECT_EQ(tool({"load", (dir / "existing").string()}, true).stdout_text, std::string(PROTECTION_UNAVAILABLE) + "\n");
}

TEST(Vault, LockedKeyringCountsAsUnavailable) {
  test::TempDir dir;
  save(dir / "credentials.dpapi", Json{{"key", "v"}});
  // The lock is held by the keyring service, not by the tool's process, so it applies to the calls
  // below as well.
  ASSERT_EQ(tool({"lock"}).returncode, 0);
  // A locked keyring is reported differently from a damaged file or a wrong key, which give
  // PROTECTION_FAILED.
  EXPECT_EQ(test::error_text([&] { load(dir / "credentials.dpapi"); }), PROTECTION_UNAVAILABLE);
  EXPECT_EQ(test::error_text([&] { save(dir / "new", Json{{"key", "v"}}); }), PROTECTION_UNAVAILABLE);
  EXPECT_FALSE(fs::exists(dir / "new"));
}

}  // namespace
}  // namespace pictora

// A re-encryption of a test vault's entry files to new recipients, done the way the
// re-encryption command does it and stoppable after any of its steps, so that a test can leave
// a vault in every state a crash of the command could leave it in:
//
//   1. write ".reencrypt.journal" naming every entry file, its temp, its backup and the digest
//      of its new ciphertext;
//   2. per entry: write the temp, move the entry file to the backup, move the temp in place;
//   3. rebuild the manifest from the new files;
//   4. remove every backup, then the journal.
//
// Header-only, like test_vault.hpp.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "crypto/age/age_file.hpp"
#include "store/entries/entry_read.hpp"
#include "store/identity/reencrypt_journal.hpp"
#include "store/manifest/manifest.hpp"
#include "store/store_clock.hpp"
#include "store/vault/vault_store.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {

struct Reencryption {
  struct File {
    std::filesystem::path target, temp, backup;
    Bytes old_bytes, new_bytes;
  };

  // Plans the re-encryption of every entry file under "entries/" to the recipients.
  Reencryption(const store::VaultStore& store, const crypto::IdentityList& identity,
               std::span<const crypto::Recipient> recipients)
      : store_(store), identity_(identity) {
    auto listed = store::list_entry_files(store);
    EXPECT_TRUE(listed) << listed.error().display();
    int index = 0;
    for (const store::EntryLocation& location : *listed) {
      if (!location.in_entries) continue;
      File file;
      file.target = location.path;
      std::string name = file.target.filename().string();
      std::string tag = std::to_string(++index);
      file.temp = file.target.parent_path() / ("." + name + ".reencrypt-" + tag + ".tmp");
      file.backup = file.target.parent_path() / ("." + name + ".reencrypt-" + tag + ".backup");
      std::string bytes = read_file(file.target);
      file.old_bytes.assign(bytes.begin(), bytes.end());
      auto plain = crypto::decrypt_age(file.old_bytes, identity);
      EXPECT_TRUE(plain) << plain.error();
      file.new_bytes = crypto::encrypt_to_recipients(plain->span(), recipients).value();
      journal.entries.push_back({file.target.string(), file.temp.string(), file.backup.string(),
                                 store::hash_sha256_hex(file.new_bytes), false});
      files.push_back(std::move(file));
    }
  }

  // How many steps the whole run takes.
  int total_steps() const { return 1 + 3 * static_cast<int>(files.size()) + 1 + 1; }

  // Runs the first `steps` steps.
  void run(int steps) {
    int done = 0;
    auto step = [&]() { return done++ < steps; };
    if (!step()) return;
    write_file(journal_path(), store::serialize_journal_json(journal));
    for (const File& file : files) {
      if (!step()) return;
      write_file(file.temp, std::string(as_text(file.new_bytes)));
      if (!step()) return;
      std::filesystem::rename(file.target, file.backup);
      if (!step()) return;
      std::filesystem::rename(file.temp, file.target);
    }
    if (!step()) return;
    store::SharedReadBudget budget;
    auto manifest =
        store::rebuild_manifest(store_, identity_, budget, store_.config().pseudonymize_paths);
    EXPECT_TRUE(manifest) << manifest.error().display();
    if (!step()) return;
    for (const File& file : files) std::filesystem::remove(file.backup);
    std::filesystem::remove(journal_path());
  }

  std::filesystem::path journal_path() const {
    return std::filesystem::path(store_.root()) / store::kJournalFileName;
  }

  store::Journal journal;
  std::vector<File> files;

 private:
  const store::VaultStore& store_;
  const crypto::IdentityList& identity_;
};

}  // namespace quillbox::test

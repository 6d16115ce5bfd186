// A credential back end that remembers, in front of another back end, the
// text of every credential it has read or written.
//
// Why: every secret fetched through libsecret 0.20 (Debian 12) leaves the
// parsed D-Bus reply of the Secret Service's GetSecrets call behind (about
// 1.3 KB per read, never freed, whichever libsecret call fetches it), and
// each read is two D-Bus round trips. A program that reads a credential on
// every usage poll grows without end; reading each credential once does not.
//
// Reads of a target go to the back end until one finds a text; that text is
// then kept and every later read is answered from memory. "No credential" is
// never kept: a keyring that was locked, or a credential another program
// stored since, is seen on the next read. A write goes to the back end, and
// on success its text is kept; a delete goes to the back end and the kept
// text is dropped. A failed read is not kept; a failed write or delete
// leaves the target to be read again, but for one the locked keyring
// refused (NoStorageAccess kKeyringLockedDetail): the credential is still
// there as it was, and its kept text stays. read_stored() always asks the back end
// and keeps (or drops) what it answers: changes that other programs make to
// a kept text are seen only through it. Kept texts are wiped when they are
// dropped or replaced, and when the back end goes.
//
// Threads: any thread but the GTK thread (the inner back end blocks). Reads
// run concurrently; writes and deletes run one at a time. A read that was
// sent to the back end before a write finished keeps nothing, so an older
// answer never replaces a newer write.
#pragma once

#include <memory>

#include "haspel/chunked_credential_store.h"

namespace haspel {

std::shared_ptr<CredentialBackend> cached_backend(std::shared_ptr<CredentialBackend> inner);

}  // namespace haspel

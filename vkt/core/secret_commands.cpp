/*
 * Carries out two command-line actions that write secrets into vkt.ini in the depot folder. The
 * first reads a new master password twice with echo off, checks that both entries match, that the
 * length in characters is in range and that it passes a MasterPasswordMatches check, then stores
 * its hash. The second makes a random 32-byte key, stores its hash and prints the key in hex once.
 * Both return 0 on success and 1 after printing a message on any failure.
 */
#include "vkt/core/secret_commands.h"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "common/ini.h"
#include "vkt/core/konfiguracja.h"
#include "vkt/core/password_hash.h"

namespace vkt {

namespace {

// One line from in, without echo when in is a terminal; false at the end of input.
bool ReadSecretLine(std::FILE* in, std::FILE* out, const char* prompt, std::string& line) {
  // The prompt is flushed before echo goes off, so it appears before input is read.
  std::fputs(prompt, out);
  std::fflush(out);
  const int fd = ::fileno(in);
  termios saved{};
  // Echo is turned off only when the input is a terminal whose attributes could be read. TCSAFLUSH
  // also discards any input typed earlier.
  const bool terminal = ::isatty(fd) && ::tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  line.clear();
  int c = 0;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
  // Drops a trailing CR so that CRLF input gives the same password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Puts the saved attributes back and prints the newline that the unechoed Enter did not show.
  if (terminal) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputc('\n', out);
  }
  // Returns false only when end of input comes before any character. A bare Enter gives true with
  // an empty line.
  return c != EOF || !line.empty();
}

size_t Characters(const std::string& text) {
  size_t n = 0;
  // Counts code points by skipping continuation bytes, as in the length check below.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

int SetMasterPasswordCommand(const std::filesystem::path& depot, std::FILE* in, std::FILE* out) {
  std::string first, second;
  // The second prompt appears only if the first read succeeded.
  if (!ReadSecretLine(in, out, "Nowe hasło główne: ", first) || !ReadSecretLine(in, out, "Powtórz hasło główne: ", second)) {
    std::fputs("Przerwano: brak hasła.\n", out);
    return 1;
  }
  if (first != second) {
    std::fputs("Hasła się różnią; nic nie zmieniono.\n", out);
    return 1;
  }
  // The length is checked in characters, so a password with multibyte characters is judged by its
  // character count, not its bytes.
  const size_t length = Characters(first);
  if (length < kMinMasterPasswordLength || length > kMaxMasterPasswordLength) {
    std::fprintf(out, "Hasło musi mieć od %zu do %zu znaków; nic nie zmieniono.\n", kMinMasterPasswordLength,
                 kMaxMasterPasswordLength);
    return 1;
  }
  if (MasterPasswordMatches("", first)) {
    std::fputs("To jest hasło fabryczne; wybierz inne.\n", out);
    return 1;
  }
  const std::string hash = HashPassword(first);
  TIniFile ini(depot / "vkt.ini");
  // A failed hash gets the same message as a failed write.
  if (hash.empty() || !ini.WriteString("Main", "MasterPasswordHash", hash)) {
    std::fputs("Nie można zapisać vkt.ini.\n", out);
    return 1;
  }
  std::fputs("Hasło główne zmienione; uruchom vkt ponownie.\n", out);
  return 0;
}

int NewApiKeyCommand(const std::filesystem::path& depot, std::FILE* out) {
  // randombytes needs sodium_init to have succeeded first.
  if (sodium_init() < 0) return 1;
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // 32 bytes become 64 hex digits plus the terminator, which is 65 chars.
  char key[sizeof bytes * 2 + 1];
  sodium_bin2hex(key, sizeof key, bytes, sizeof bytes);
  const std::string hash = HashPassword(key);
  TIniFile ini(depot / "vkt.ini");
  if (hash.empty() || !ini.WriteString("Api", "KeyHash", hash)) {
    // The error goes to stderr, so on success out carries nothing but the key.
    std::fputs("Nie można zapisać vkt.ini.\n", stderr);
    return 1;
  }
  // The key is shown this once; the file holds only its hash.
  std::fprintf(out, "%s\n", key);
  std::fflush(out);
  // Wipes the key from the stack once it has been printed.
  sodium_memzero(key, sizeof key);
  return 0;
}

}  // namespace vkt

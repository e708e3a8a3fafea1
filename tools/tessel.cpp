// tessel: a small command-line front end showing how a host uses the library.
//
//   tessel digest ALGO [FILE...] print "HEX  FILE" lines like sha256sum (ALGO: md4, md5, sha1,
//                                sha256, sha384, sha512, md5sha1); no FILE or "-" reads standard input
//   tessel dump FILE [--password PW]
//                                print the dump of a certificate, chain, CRL, request or key
//                                (PEM or DER)
//   tessel verify CHAIN [--ca DIR|FILE]... [--cerm ROOT [--mask M] [--all]] [--host NAME]
//                 [--ip ADDR] [--email ADDR] [--time T] [--crl-check] [--purpose P]
//                 [--max-depth N] [--legacy]
//                                verify CHAIN (PEM or DER, leaf first, then intermediates)
//                                against the store with verifyChain: prints the chain found,
//                                the result code and its text, exits 0 only for a valid chain.
//                                P: server (default), client, codeSigning, email,
//                                timeStamping, any. --legacy completes the chain with
//                                x509BuildPath and checks it with x509ValidatePath instead,
//                                printing "code N: reason" as before. T is seconds since 1970
//                                or a UTC date "YYYY-MM-DD[THH:MM:SS]"; the default is now.
//   tessel genkey / req / ca     make keys, requests, certificates and CRLs (issue_commands.cpp)
//   tessel ts query|reply|verify RFC 3161 time-stamps (ts_commands.cpp)
//   tessel --help | --version | COMMAND --help
//
// Standard output carries only results; the library's diagnostic lines go to standard error.
// Exit codes: 0 done (a chain valid); 1 the work failed (a chain that does not validate, an
// unreadable file for digest and dump); 2 a usage error (one line on standard error); 3 for
// verify, a chain or CA file that cannot be read or holds no certificate.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "commands.h"
#include "ol/file.h"

#include "tessel/tessel.h"

namespace {

// The digest names the program takes, one for each of the factory's HashIDs.
constexpr std::pair<const char*, tessel::HashID> kDigestNames[] = {
    {"md5sha1", tessel::hashMd5Sha1}, {"md4", tessel::hashMd4},       {"md5", tessel::hashMd5},
    {"sha1", tessel::hashSha1},       {"sha256", tessel::hashSha256}, {"sha384", tessel::hashSha384},
    {"sha512", tessel::hashSha512}};

std::unique_ptr<tessel::Hash> hashByName(std::string_view name) {
  for (const auto& [n, id] : kDigestNames)
    if (name == n) return tessel::createHash(id);
  return nullptr;
}

constexpr const char kDigestUsage[] =
    "usage: tessel digest ALGO [FILE...]\n"
    "  prints \"HEX  FILE\" for each FILE, like sha256sum; no FILE, or \"-\", reads standard input.\n"
    "  ALGO: md4, md5, sha1, sha256, sha384, sha512, md5sha1.\n"
    "  exit: 0 all digested, 1 a file could not be read, 2 usage error\n";
constexpr const char kDumpUsage[] =
    "usage: tessel dump FILE [--password PW]\n"
    "  prints a certificate, chain, CRL, request or key (PEM or DER) in the library's dump format;\n"
    "  an encrypted key needs --password.\n"
    "  exit: 0 printed, 1 unreadable, not recognised or encrypted without (the right) password, 2 usage error\n";
constexpr const char kVerifyUsage[] =
    "usage: tessel verify CHAIN [--ca DIR|FILE]... [--cerm ROOT [--mask M] [--all]]\n"
    "                    [--host NAME] [--ip ADDR] [--email ADDR] [--time T] [--crl-check]\n"
    "                    [--purpose P] [--max-depth N] [--legacy]\n"
    "  verifies CHAIN (PEM or DER, leaf first, then intermediates) against the store at T (seconds\n"
    "  since 1970 or a UTC date YYYY-MM-DD[THH:MM:SS]; default: now); prints the chain found and\n"
    "  \"code N: text\". P: server (default), client, codeSigning, email, timeStamping, any.\n"
    "  --legacy completes the chain from the store and checks it the appliance's way instead,\n"
    "  printing \"code N: reason\".\n"
    "  exit: 0 valid, 1 not valid, 2 usage error, 3 CHAIN or a CA file unreadable or without certificates\n";
constexpr const char kUsage[] =
    "usage: tessel digest ALGO [FILE...]\n       tessel dump FILE [--password PW]\n"
    "       tessel verify CHAIN [--ca DIR|FILE]... [OPTIONS]\n"
    "       tessel genkey TYPE [OPTIONS]\n       tessel req (--key FILE | --newkey TYPE) [OPTIONS]\n"
    "       tessel ca root|issue|crl [OPTIONS]\n"
    "       tessel cms sign|verify|encrypt|decrypt [OPTIONS]\n"
    "       tessel ts query|reply|verify [OPTIONS]\n"
    "       tessel pkcs12 --export|--info|--extract [OPTIONS]\n"
    "       tessel --version\n"
    "  each command takes --help. Results go to standard output, messages to standard error.\n"
    "  exit: 0 done, 1 the work failed (for verify: the chain is not valid), 2 usage error,\n"
    "  3 (verify) input unreadable or malformed\n";

// wantsHelp says whether the command's arguments ask for its help.
bool wantsHelp(int argc, char** argv) {
  for (int i = 2; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  return false;
}

std::string hex(const std::vector<unsigned char>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

// hashStream feeds a whole stream to `h` in 64 KiB reads; false on a read error.
bool hashStream(std::FILE* f, tessel::Hash& h) {
  static unsigned char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) h.update(buf, static_cast<unsigned>(n));
  return !std::ferror(f);
}

int cmdDigest(int argc, char** argv) {
  if (wantsHelp(argc, argv)) return std::cout << kDigestUsage, 0;
  if (argc < 3) {
    std::cerr << "usage: tessel digest ALGO [FILE...]\n";
    return 2;
  }
  auto h = hashByName(argv[2]);
  if (!h) {
    std::cerr << "tessel: unknown digest '" << argv[2] << "'\n";
    return 2;
  }
  int status = 0;
  static char dash[] = "-";
  char* readStdin[] = {dash};
  char** files = argc > 3 ? argv + 3 : readStdin;
  const int count = argc > 3 ? argc - 3 : 1;
  for (int k = 0; k < count; ++k) {
    char* const name = files[k];
    bool stdinInput = std::strcmp(name, "-") == 0;
    std::FILE* f = stdinInput ? stdin : std::fopen(name, "rb");
    if (!f || !hashStream(f, *h)) {
      std::cerr << "tessel: " << name << ": " << std::strerror(errno) << "\n";
      if (f && !stdinInput) std::fclose(f);
      h->digest();  // drop the partial message
      status = 1;
      continue;
    }
    if (!stdinInput) std::fclose(f);
    std::cout << hex(h->digest()) << "  " << name << "\n";
  }
  return status;
}

// dumpAny tries the text as each kind of object in turn; false when nothing reads it.
bool dumpAny(const std::string& text, const std::string& password) {
  using namespace tessel;
  std::string_view probe = text, label, body;
  const bool pem = parsePem(probe, &label, &body);
  if (!pem || label == "CERTIFICATE") {
    // A PEM certificate file may hold a chain; DER holds one certificate.
    auto chain = pem ? readCertChain(text) : std::vector<std::shared_ptr<X509Certificate>>{};
    if (chain.empty()) {
      if (auto cert = readCertFromStr(text)) chain.push_back(std::move(cert));
    }
    for (const auto& cert : chain) cert->dump(std::cout);
    if (!chain.empty()) return true;
  }
  if (auto crl = readCrl(text)) {
    crl->dump(std::cout);
    return true;
  }
  if (auto req = readReq(text)) {
    req->dump(std::cout);
    return true;
  }
  if (auto key = readPrivateKey(text, password)) {
    key->dump(std::cout);
    return true;
  }
  if (auto key = readPublicKey(text)) {
    key->dump(std::cout);
    return true;
  }
  return false;
}

// encryptedKey says whether the text is a password-protected private key (PKCS#8 or the
// legacy PEM form with a DEK-Info header).
bool encryptedKey(const std::string& text) {
  return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
         (text.find("PRIVATE KEY-----") != std::string::npos &&
          text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos);
}

int cmdDump(int argc, char** argv) {
  if (wantsHelp(argc, argv)) return std::cout << kDumpUsage, 0;
  std::string password;
  const char* path = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc) password = argv[++i];
    else if (!path) path = argv[i];
    else path = nullptr, i = argc;
  }
  if (!path) {
    std::cerr << "usage: tessel dump FILE [--password PW]\n";
    return 2;
  }
  std::string text;
  if (!ol::readFile(text, path)) {
    std::cerr << "tessel: " << path << ": cannot read\n";
    return 1;
  }
  if (!dumpAny(text, password)) {
    if (encryptedKey(text)) {
      std::cerr << "tessel: " << path
                << ": encrypted key: " << (password.empty() ? "give its --password" : "wrong password") << "\n";
      return 1;
    }
    std::cerr << "tessel: " << path << ": not a certificate, CRL, request or key\n";
    return 1;
  }
  return 0;
}

// validDate checks the fields as written (year, month 1-12, ...), so that timegm does not carry
// "2023-13-45" over into another date.
bool validDate(const std::tm& tm) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (tm.tm_year < 0 || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1) return false;
  const bool leap = tm.tm_year % 4 == 0 && (tm.tm_year % 100 != 0 || tm.tm_year % 400 == 0);
  if (tm.tm_mday > kDays[tm.tm_mon - 1] + (tm.tm_mon == 2 && leap)) return false;
  return tm.tm_hour >= 0 && tm.tm_hour < 24 && tm.tm_min >= 0 && tm.tm_min < 60 && tm.tm_sec >= 0 && tm.tm_sec < 60;
}

// parseTime reads seconds since 1970 or a UTC date "YYYY-MM-DD" with an optional "THH:MM:SS".
bool parseTime(std::string_view text, tessel::TimePoint* out) {
  const std::string s(text);
  char* end = nullptr;
  const long long seconds = std::strtoll(s.c_str(), &end, 10);
  if (!s.empty() && *end == '\0') {
    *out = tessel::TimePoint::fromSeconds(seconds);
    return true;
  }
  // Digits exactly where the form has them: sscanf alone would take signs and spaces.
  const std::string_view form = "dddd-dd-ddTdd:dd:dd";
  if (s.size() != 10 && s.size() != form.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != form[i]) return false;
  std::tm tm{};
  int used = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &used) != 3) return false;
  if (s[used] == 'T' &&
      std::sscanf(s.c_str() + used, "T%2d:%2d:%2d%n", &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &used) == 3) {
    used += 10;
  }
  if (static_cast<size_t>(used) != s.size() || !validDate(tm)) return false;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  *out = tessel::TimePoint::fromSeconds(timegm(&tm));
  return true;
}

// addToStore loads a directory of certificates and CRLs, or a PEM file of certificates.
bool addToStore(tessel::CertificateMemoryStore& store, const char* path) {
  struct stat st {};
  if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return store.loadFromDir(path, true);
  std::string text;
  if (!ol::readFile(text, path)) return false;
  const bool certs = store.loadFromStr(text);
  if (auto crl = tessel::readCrl(text)) {
    store.crls.push_back(std::move(crl));
    return true;
  }
  return certs;
}

struct VerifyOptions {
  const char* chain = nullptr;
  std::vector<const char*> cas;
  const char* cermRoot = nullptr;
  unsigned mask = 0xFFFFFFFF;
  bool all = false, crlCheck = false, legacy = false;
  tessel::VerifyPurpose purpose = tessel::VerifyPurpose::serverAuth;
  unsigned maxDepth = tessel::VerifyOptions().maxDepth;
  std::string host, email;
  ol::IPAddr6 ip;
  tessel::TimePoint now = tessel::TimePoint::now();
};

bool parseCount(const char* text, unsigned* out) {
  char* end = nullptr;
  const unsigned long n = std::strtoul(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || n > 64) return false;
  *out = static_cast<unsigned>(n);
  return true;
}

bool parsePurpose(std::string_view name, tessel::VerifyPurpose* out) {
  using tessel::VerifyPurpose;
  static constexpr std::pair<std::string_view, VerifyPurpose> kNames[] = {
      {"server", VerifyPurpose::serverAuth},         {"client", VerifyPurpose::clientAuth},
      {"codeSigning", VerifyPurpose::codeSigning},   {"email", VerifyPurpose::emailProtection},
      {"timeStamping", VerifyPurpose::timeStamping}, {"any", VerifyPurpose::any}};
  for (const auto& [n, p] : kNames)
    if (n == name) return *out = p, true;
  return false;
}

// verifyUsage prints verify's one-line usage reminder and gives false.
bool verifyUsage() {
  std::cerr << "usage: tessel verify CHAIN [--ca DIR|FILE]... [OPTIONS] (tessel verify --help)\n";
  return false;
}

// parseVerifyOptions reads verify's arguments; false after one line on standard error.
bool parseVerifyOptions(int argc, char** argv, VerifyOptions* o) {
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    if (arg == "--all") o->all = true;
    else if (arg == "--crl-check") o->crlCheck = true;
    else if (arg == "--legacy") o->legacy = true;
    else if (arg.starts_with("--") && value == nullptr) return verifyUsage();
    else if (arg == "--ca") o->cas.push_back(argv[++i]);
    else if (arg == "--cerm") o->cermRoot = argv[++i];
    else if (arg == "--mask") o->mask = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 0));
    else if (arg == "--host") o->host = argv[++i];
    else if (arg == "--email") o->email = argv[++i];
    else if (arg == "--ip") ok = o->ip.parse(argv[++i]);
    else if (arg == "--time") ok = parseTime(argv[++i], &o->now);
    else if (arg == "--purpose") ok = parsePurpose(argv[++i], &o->purpose);
    else if (arg == "--max-depth") ok = parseCount(argv[++i], &o->maxDepth);
    else if (o->chain == nullptr && !arg.starts_with("--")) o->chain = argv[i];
    else return verifyUsage();
    if (!ok) {
      std::cerr << "tessel: bad value for " << arg << ": " << argv[i] << "\n";
      return false;
    }
  }
  return o->chain != nullptr || verifyUsage();
}

// verifyWithChain runs verifyChain on the file's certificates (the first is the leaf) and prints
// the chain it chose and its verdict.
int verifyWithChain(const std::vector<std::shared_ptr<tessel::X509Certificate>>& certs,
                    const tessel::CertificateStore& store, const VerifyOptions& o) {
  using namespace tessel;
  tessel::VerifyOptions options;
  options.time = o.now;
  options.purpose = o.purpose;
  options.dnsName = o.host;
  options.ip = o.ip;
  options.email = o.email;
  options.maxDepth = o.maxDepth;
  options.checkRevocation = o.crlCheck;
  const std::vector<std::shared_ptr<X509Certificate>> intermediates(certs.begin() + 1, certs.end());
  const VerifyResult r = verifyChain(*certs[0], intermediates, store, options);
  for (const auto& c : r.chain) std::cout << "chain: " << c->subject.str() << "\n";
  std::cout << "code " << unsigned(r.code) << ": " << r.text;
  if (!r.ok()) std::cout << " (certificate " << r.index << ")";
  std::cout << "\n";
  return r.ok() ? 0 : 1;
}

int cmdVerify(int argc, char** argv) {
  using namespace tessel;
  if (wantsHelp(argc, argv)) return std::cout << kVerifyUsage, 0;
  VerifyOptions o;
  if (!parseVerifyOptions(argc, argv, &o)) return 2;
  CertificateMemoryStore store;
  for (const char* ca : o.cas) {
    if (!addToStore(store, ca)) {
      std::cerr << "tessel: " << ca << ": no certificates\n";
      return 3;
    }
  }
  if (o.cermRoot != nullptr) {
    ol::setRoot(o.cermRoot);
    store.loadFromCerm(o.mask, o.all);
  }
  std::string text;
  if (!ol::readFile(text, o.chain)) {
    std::cerr << "tessel: " << o.chain << ": cannot read\n";
    return 3;
  }
  auto chain = readCertChain(text);
  if (chain.empty()) {
    if (auto cert = readCertFromStr(text)) chain.push_back(std::move(cert));
  }
  if (chain.empty()) {
    std::cerr << "tessel: " << o.chain << ": no certificate\n";
    return 3;
  }
  if (!o.legacy) return verifyWithChain(chain, store, o);
  x509BuildPath(store, chain, nullptr);
  std::string reason;
  const unsigned code = x509ValidatePath(chain, store, o.now, o.host, o.ip, o.email, o.crlCheck, &reason);
  std::cout << "code " << code << ": " << (reason.empty() ? tessel::pathCodeText(code) : reason) << "\n";
  return code == pathValid ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output is for results: the library's diagnostic lines go to standard error.
  tessel::setDiagnosticSink([](std::string_view line) { std::cerr << line << '\n'; });
  std::string_view cmd = argc > 1 ? argv[1] : "";
  if (cmd == "--help" || cmd == "-h" || cmd == "help") return std::cout << kUsage, 0;
  if (cmd == "--version") return std::cout << "tessel " << tessel::versionString() << "\n", 0;
  if (cmd == "digest") return cmdDigest(argc, argv);
  if (cmd == "dump") return cmdDump(argc, argv);
  if (cmd == "verify") return cmdVerify(argc, argv);
  if (cmd == "genkey") return cmdGenkey(argc, argv);
  if (cmd == "req") return cmdReq(argc, argv);
  if (cmd == "ca") return cmdCa(argc, argv);
  if (cmd == "cms") return cmdCms(argc, argv);
  if (cmd == "ts") return cmdTs(argc, argv);
  if (cmd == "pkcs12") return cmdPkcs12(argc, argv);
  if (cmd.empty()) std::cerr << "tessel: no command (tessel --help lists them)\n";
  else std::cerr << "tessel: unknown command '" << cmd << "' (tessel --help lists them)\n";
  return 2;
}

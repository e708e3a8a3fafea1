// PEM: line and block finding, Base64 armour, the legacy encrypted keys made by `openssl rsa
// -aes128/-aes192/-aes256/-des3`, and every reader over the openssl fixtures.
#include "support.h"
#include "tessel/pem.h"
#include "tessel/pkcs8.h"

#if TESSEL_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace tessel {
namespace {

using test::Bytes;

std::string text(const std::string& fixture) { return test::fixtureText(fixture); }
std::string path(const std::string& fixture) { return test::fixturePath(fixture); }

const std::string kPassword = "tessel-fixture";

TEST(Pem, NextLine) {
  struct Case {
    std::string_view in;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\n", {"a", "b"}},
      {"a\r\r\n\nb", {"a\r", "", "b"}},
      {"a\r", {"a\r"}},  // a carriage return is only dropped before a line feed
      {"\n\n", {"", ""}},
  };
  for (const Case& c : cases) {
    std::string_view in = c.in, line;
    std::vector<std::string_view> got;
    while (nextLine(in, &line)) got.push_back(line);
    EXPECT_EQ(got, c.lines) << c.in;
  }
}

TEST(Pem, ParsePemBlocks) {
  std::string_view in = "junk\n-----BEGIN CERTIFICATE-----\r\nAAAA\r\nBBBB\r\n-----END X509 CRL-----\r\nrest";
  std::string_view label, body;
  ASSERT_TRUE(parsePem(in, &label, &body));
  EXPECT_EQ(label, "CERTIFICATE");
  EXPECT_EQ(body, "AAAA\r\nBBBB\r\n");
  EXPECT_EQ(in, "rest");
  Bytes der;
  ASSERT_TRUE(pemDecode(body, &der));
  EXPECT_EQ(der, test::fromHex("000000041041"));
  EXPECT_FALSE(parsePem(in, &label, &body));

  std::string_view noEnd = "-----BEGIN X-----\nAAAA\n";
  EXPECT_FALSE(parsePem(noEnd, &label, &body));
  std::string_view noDashes = "-----BEGIN X\nAAAA\n-----END X-----\n";
  EXPECT_FALSE(parsePem(noDashes, &label, &body));
  std::string_view bad = "-----BEGIN X-----\nAA!A\n-----END X-----\n";
  ASSERT_TRUE(parsePem(bad, &label, &body));
  EXPECT_FALSE(pemDecode(body, &der));
}

TEST(Pem, EncodePemTypeLines) {
  EXPECT_EQ(encodePemType("X", {}), "");
  const std::string b48 = encodePemType("X", Bytes(48, 0xFF));
  EXPECT_EQ(b48, "-----BEGIN X-----\n" + std::string(64, '/') + "\n-----END X-----\n");
  const std::string b49 = encodePemType("X", Bytes(49, 0xFF));
  EXPECT_EQ(b49, "-----BEGIN X-----\n" + std::string(64, '/') + "\n/w==\n-----END X-----\n");
  // openssl writes the same armour, so our writers reproduce its files byte for byte.
  auto cert = readCertFromFile(path("certs/ca.pem"));
  ASSERT_TRUE(cert);
  EXPECT_EQ(encodePemCertificate(*cert), text("certs/ca.pem"));
  auto crl = readCrlFromFile(path("certs/crl.pem"));
  ASSERT_TRUE(crl);
  EXPECT_EQ(encodePemCrl(*crl), text("certs/crl.pem"));
  auto pub = readPublicKeyFromFile(path("keys/rsa1024.pub.pem"));
  ASSERT_TRUE(pub);
  EXPECT_EQ(encodePemPkcs8PublicKey(*pub), text("keys/rsa1024.pub.pem"));
  auto priv = readPrivateKeyFromFile(path("keys/rsa1024.pkcs8.pem"), "");
  ASSERT_TRUE(priv);
  EXPECT_EQ(encodePemPkcs8PrivateKey(*priv), text("keys/rsa1024.pkcs8.pem"));
  const std::string enc = encodePemPkcs8EncryptedPrivateKey(*priv, "pw");
  ASSERT_TRUE(enc.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
  auto back = readPrivateKey(enc, "pw");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->equals(*priv));
}

TEST(Pem, LegacyEncryptedRsaKeys) {
  auto expected = readPrivateKeyFromFile(path("keys/rsa2048.pkcs8.der"), "");
  ASSERT_TRUE(expected);
  for (const char* cipher : {"aes128", "aes192", "aes256", "des3"}) {
    SCOPED_TRACE(cipher);
    const std::string file = path(std::string("keys/rsa2048.legacy-") + cipher + ".pem");
    auto key = readPrivateKeyFromFile(file, kPassword);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->equals(*expected));
    EXPECT_FALSE(readPrivateKeyFromFile(file, "wrong password"));
  }
}

TEST(Pem, LegacyUnknownCipher) {
  std::string pem = text("keys/rsa2048.legacy-aes128.pem");
  pem.replace(pem.find("AES-128-CBC"), 11, "AES-128-CFB");
  EXPECT_EQ(test::said([&] { EXPECT_FALSE(readPrivateKey(pem, kPassword)); }),
            "[ERR] unkown encrypted PEM type: AES-128-CFB\n");
  std::string_view in = pem, label, body;
  ASSERT_TRUE(parsePem(in, &label, &body));
  Bytes out;
  std::string noDek(body);
  noDek.replace(noDek.find("DEK-Info:"), 9, "DEK-Inf0:");
  EXPECT_FALSE(pemDecrypt(noDek, &out, kPassword));
}

#if TESSEL_HAVE_OPENSSL
// legacyBody encrypts `plain` (already padded by the caller) as OpenSSL's PEM writer would:
// key from EVP_BytesToKey(MD5, salt = IV[0..8]), CBC without padding.
std::string legacyBody(const char* name, const EVP_CIPHER* cipher, const Bytes& plain, const Bytes& iv) {
  Bytes key(EVP_CIPHER_key_length(cipher));
  EVP_BytesToKey(cipher, EVP_md5(), iv.data(), reinterpret_cast<const unsigned char*>(kPassword.data()),
                 static_cast<int>(kPassword.size()), 1, key.data(), nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(plain.size() + 32);
  int n = 0, m = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + m);
  std::string b64 = encodePemType("X", out);
  b64 = b64.substr(b64.find('\n') + 1);
  b64 = b64.substr(0, b64.find("-----END"));
  return "Proc-Type: 4,ENCRYPTED\nDEK-Info: " + std::string(name) + "," + test::toHex(iv) + "\n\n" + b64;
}

TEST(Pem, LegacyPaddingBounds) {
  const Bytes iv = test::fromHex("00112233445566778899aabbccddeeff");
  auto check = [&](const char* name, const EVP_CIPHER* cipher, unsigned pad, bool accepted) {
    SCOPED_TRACE(std::string(name) + " pad " + std::to_string(pad));
    const unsigned block = EVP_CIPHER_block_size(cipher), total = (pad / block + 2) * block;
    Bytes plain(total, 0x5A), out;
    std::fill(plain.end() - pad, plain.end(), static_cast<unsigned char>(pad));
    if (pad == 0) plain.back() = 0;
    EXPECT_EQ(pemDecrypt(legacyBody(name, cipher, plain, Bytes(iv.begin(), iv.begin() + block)), &out, kPassword), accepted);
    if (accepted) {
      EXPECT_EQ(out, Bytes(total - pad, 0x5A));
    }
  };
  struct Case {
    const char* name;
    const EVP_CIPHER* cipher;
    std::vector<unsigned> accepted, refused;  // padding lengths
  } cases[] = {
      {"AES-256-CBC", EVP_aes_256_cbc(), {20, 32}, {33}},  // wider than a block: accepted up to 32
      {"AES-192-CBC", EVP_aes_192_cbc(), {24}, {25}},
      {"AES-128-CBC", EVP_aes_128_cbc(), {16}, {20, 0}},  // a zero last byte is no padding
      {"DES-EDE3-CBC", EVP_des_ede3_cbc(), {8}, {9}},
  };
  for (const Case& c : cases) {
    for (unsigned pad : c.accepted) check(c.name, c.cipher, pad, true);
    for (unsigned pad : c.refused) check(c.name, c.cipher, pad, false);
  }
}
#endif

TEST(Pem, CertificateReaders) {
  const std::string leafPem = text("certs/leaf.pem");
  std::unique_ptr<X509Certificate> fromPem, fromDer, fromFile, fromCrlf;
  // CR LF line ends decode like LF.
  std::string crlf;
  for (char ch : leafPem) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  // Opened as CERTIFICATE, closed as X509 CRL: still a certificate block.
  std::string mixed = leafPem;
  mixed.replace(mixed.find("-----END CERTIFICATE-----"), 25, "-----END X509 CRL-----");
  test::said([&] {
    fromPem = readCertFromStr(leafPem);
    fromDer = readCertFromStr(text("certs/leaf.der"));
    fromFile = readCertFromFile(path("certs/leaf.der"));
    fromCrlf = readCertFromStr(crlf);
    EXPECT_FALSE(readCertFromStr(text("certs/crl.pem")));
    EXPECT_TRUE(readCertFromStr(mixed));
    EXPECT_EQ(readCertChain(mixed).size(), 1u);
  });
  ASSERT_TRUE(fromPem && fromDer && fromFile && fromCrlf);
  EXPECT_EQ(fromPem->serialize(), fromDer->serialize());
  EXPECT_EQ(fromCrlf->serialize(), fromDer->serialize());
  EXPECT_FALSE(readCertFromStr(""));
  EXPECT_FALSE(readCertFromFile(path("certs/missing.pem")));
}

TEST(Pem, CertificateChains) {
  // chain.pem: leaf, a PRIVATE KEY block, the CA.
  std::vector<std::shared_ptr<X509Certificate>> chain;
  EXPECT_EQ(test::said([&] { chain = readCertChainFromFile(path("certs/chain.pem")); }),
            "LABEL: CERTIFICATE\nunknown ext id=1.2.3.4.5, critical: 0\nLABEL: PRIVATE KEY\nLABEL: CERTIFICATE\n");
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0]->subject.CN, "host.example.com");
  EXPECT_EQ(chain[1]->subject.CN, "Tessel Test CA");
  // Key block before the certificate: both labels, one certificate.
  EXPECT_EQ(test::said([&] { EXPECT_EQ(readCertChain(text("keys/rsa1024.pkcs8.pem") + text("certs/ca.pem")).size(), 1u); }),
            "LABEL: PRIVATE KEY\nLABEL: CERTIFICATE\n");
  // A broken certificate block empties the whole result.
  std::string broken = text("certs/ca.pem") + text("certs/crl.pem");
  broken.replace(broken.find("BEGIN X509 CRL"), 14, "BEGIN CERTIFICATE");
  EXPECT_EQ(test::said([&] { EXPECT_TRUE(readCertChain(broken).empty()); }), "LABEL: CERTIFICATE\nLABEL: CERTIFICATE\n");
  // No block at all: one DER certificate.
  test::said([&] {
    EXPECT_EQ(readCertChain(text("certs/leaf.der")).size(), 1u);
    EXPECT_TRUE(readCertChain("").empty());
    EXPECT_TRUE(readCertChain(text("keys/rsa1024.pkcs8.pem")).empty());
  });
}

TEST(Pem, CrlAndRequestReaders) {
  auto crl = readCrlFromFile(path("certs/crl.pem"));
  ASSERT_TRUE(crl);
  EXPECT_EQ(crl->revoked.size(), 4u);
  EXPECT_TRUE(readCrl(text("certs/crl.der")));
  EXPECT_FALSE(readCrl(text("certs/ca.pem")));
  EXPECT_FALSE(readCrl(""));
  std::unique_ptr<X509Req> req;
  test::said([&] {
    req = readReqFromFile(path("certs/req.pem"));
    EXPECT_FALSE(readReq(text("certs/crl.pem")));
  });
  ASSERT_TRUE(req);
  EXPECT_EQ(req->challengePassword, "secret-pw");
}

TEST(Pem, KeyReaders) {
  auto expected = readPrivateKey(text("keys/rsa1536.pkcs8.der"), "");
  ASSERT_TRUE(expected);
  for (const char* file : {"keys/rsa1536.pkcs8.pem", "keys/rsa1536.pkcs1.pem"}) {
    auto key = readPrivateKeyFromFile(path(file), "");
    ASSERT_TRUE(key) << file;
    EXPECT_TRUE(key->equals(*expected)) << file;
  }
  auto enc = readPrivateKeyFromFile(path("keys/rsa2048.enc-aes-256-cbc-hmacWithSHA256.pem"), kPassword);
  auto encDer = readPrivateKeyFromFile(path("keys/rsa2048.enc-aes-256-cbc.der"), kPassword);
  auto plain2048 = readPrivateKeyFromFile(path("keys/rsa2048.pkcs8.pem"), "");
  ASSERT_TRUE(enc && encDer && plain2048);
  EXPECT_TRUE(enc->equals(*plain2048));
  EXPECT_TRUE(encDer->equals(*plain2048));
  // Blocks of other labels are skipped.
  auto afterCert = readPrivateKey(text("certs/ca.pem") + text("keys/rsa1536.pkcs1.pem"), "");
  ASSERT_TRUE(afterCert);
  EXPECT_TRUE(afterCert->equals(*expected));
  EXPECT_FALSE(readPrivateKey(text("certs/ca.pem"), ""));
  EXPECT_FALSE(readPrivateKey("", ""));

  auto [priv, pub] = readOneAssimetricKey(text("certs/ca.pem") + text("keys/rsa1536.pkcs8.pem"));
  ASSERT_TRUE(priv);
  EXPECT_TRUE(priv->equals(*expected));
  EXPECT_FALSE(readOneAssimetricKey(text("keys/rsa1536.pkcs1.pem")).first);

  auto pubExpected = readPublicKey(text("keys/rsa1536.pub.der"));
  ASSERT_TRUE(pubExpected);
  EXPECT_TRUE(pubExpected->equals(*expected));
  for (const char* file : {"keys/rsa1536.pub.pem", "keys/rsa1536.pkcs1pub.pem"}) {
    auto key = readPublicKeyFromFile(path(file));
    ASSERT_TRUE(key) << file;
    EXPECT_TRUE(key->equals(*pubExpected)) << file;
  }
  EXPECT_FALSE(readPublicKey(text("certs/ca.pem")));
}

}  // namespace
}  // namespace tessel

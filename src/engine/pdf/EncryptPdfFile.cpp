#include "pdf/EncryptPdfFile.h"

#include "pdf/LibraryError.h"

#include "EngineError.h"
#include "OutputFile.h"
#include "pdf/CheckedOutputDevice.h"
#include "pdf/TextEncoding.h"
#include "pdf/WinAnsi.h"

#include <openssl/provider.h>
#include <openssl/rand.h>
#include <stringprep.h>
#include <podofo/podofo.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace pagrim {

using namespace PoDoFo;

namespace {

// PoDoFo's ciphers go through OpenSSL, which keeps RC4 in its "legacy" provider from version 3
// on; loading any provider explicitly turns off the implicit default one (AES, MD5, SHA-2), so
// both are loaded. They stay loaded for the life of the process.
bool LoadCipherProviders(bool needLegacy)
{
    static const bool legacy = OSSL_PROVIDER_load(nullptr, "legacy") != nullptr;
    static const bool standard = OSSL_PROVIDER_load(nullptr, "default") != nullptr;
    return standard && (legacy || !needLegacy);
}

std::string RandomBytes(std::size_t n)
{
    std::string raw(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(n)) != 1)
        throw EngineError(EngineError::Code::Encryption, "", "no random numbers are available");
    return raw;
}

std::string RandomHex(std::size_t bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : RandomBytes(bytes)) {
        hex += digits[c >> 4];
        hex += digits[c & 0x0F];
    }
    return hex;
}

std::string CheckedPasswordBytes(const std::string& utf8, int level, const char* which,
                                 const std::string& output)
{
    const std::string problem = CheckPassword(utf8, level);
    if (!problem.empty())
        throw EngineError(EngineError::Code::Encryption, output, std::string(which) + ": " + problem);
    return PasswordBytes(utf8, level);
}

// SASLprep of a password that is set (RFC 4013, as a stored string: unassigned code points
// are refused); nullopt when the text cannot pass it.
std::optional<std::string> SaslPrep(const std::string& utf8)
{
    char* prepared = nullptr;
    if (stringprep_profile(utf8.c_str(), &prepared, "SASLprep", STRINGPREP_NO_UNASSIGNED) !=
        STRINGPREP_OK) {
        std::free(prepared);
        return std::nullopt;
    }
    std::string result(prepared);
    std::free(prepared);
    return result;
}

struct Algorithm {
    PdfEncrypt::EPdfEncryptAlgorithm algorithm;
    PdfEncrypt::EPdfKeyLength keyLength;
    EPdfVersion version;
};

Algorithm AlgorithmFor(int level)
{
    switch (level) {
    case kEncryptRc4_40:
        return {PdfEncrypt::ePdfEncryptAlgorithm_RC4V1, PdfEncrypt::ePdfKeyLength_40, ePdfVersion_1_3};
    case kEncryptAes128:
        return {PdfEncrypt::ePdfEncryptAlgorithm_AESV2, PdfEncrypt::ePdfKeyLength_128, ePdfVersion_1_6};
    case kEncryptAes256:
        return {PdfEncrypt::ePdfEncryptAlgorithm_AESV3R6, PdfEncrypt::ePdfKeyLength_256, ePdfVersion_1_7};
    default:
        return {PdfEncrypt::ePdfEncryptAlgorithm_RC4V2, PdfEncrypt::ePdfKeyLength_128, ePdfVersion_1_5};
    }
}

// Writes the parsed first pass again, encrypted, one object at a time: each object (an image's
// stream included) is read from the first pass when it is written and let go right after, so
// memory does not grow with the file. PoDoFo's own writer keeps every object it has read, the
// whole document, until it is done. The layout is the one PoDoFo's writer makes: the same
// objects in the same order, an encryption dictionary, a cross-reference table and a trailer
// with /Root, /Info, /Encrypt and /ID (here 16 random bytes, where PoDoFo hashes /Info).
class StreamingEncryptWriter : public PdfWriter {
public:
    StreamingEncryptWriter(PdfParser& parser, const PdfEncrypt& encrypt) : PdfWriter(&parser)
    {
        SetEncrypted(encrypt);
    }

    // AES-256 (R6) came with PDF 1.7's extension level 8, which the catalog declares.
    void DeclareExtensionLevel8()
    {
        // The trailer is a copy that belongs to no document, so the reference is looked up here.
        const PdfObject* key = m_pTrailer ? m_pTrailer->GetDictionary().GetKey(PdfName("Root")) : nullptr;
        PdfObject* root = key && key->IsReference() ? m_vecObjects->GetObject(key->GetReference()) : nullptr;
        if (!root || !root->IsDictionary())
            PODOFO_RAISE_ERROR_INFO(ePdfError_NoObject, "the document has no catalog");
        PdfDictionary adbe;
        adbe.AddKey(PdfName("BaseVersion"), PdfName("1.7"));
        adbe.AddKey(PdfName("ExtensionLevel"), static_cast<pdf_int64>(8));
        PdfDictionary extensions;
        extensions.AddKey(PdfName("ADBE"), adbe);
        root->GetDictionary().AddKey(PdfName("Extensions"), extensions);
    }

    void WriteTo(OutputFile& file)
    {
        // The document's identifier: 16 random bytes, which also enter the encryption key.
        const std::string id = RandomBytes(16);
        m_identifier = PdfString(id.data(), static_cast<pdf_long>(id.size()), true);
        m_pEncrypt->GenerateEncryptionKey(m_identifier);
        m_pEncryptObj = m_vecObjects->CreateObject();
        m_pEncrypt->CreateEncryptionDictionary(m_pEncryptObj->GetDictionary());

        CheckedOutputDevice device(file);
        device.Print("%%PDF-%s\n%%\xe2\xe3\xcf\xd3\n", GetPdfVersionString());
        // By object number: where each written object starts and its generation. The numbers
        // not written are free.
        struct Entry {
            pdf_uint64 offset = 0;
            unsigned generation = 0;
            bool used = false;
        };
        std::vector<Entry> entries(1);
        const auto at = [&](std::size_t number) -> Entry& {
            if (entries.size() <= number)
                entries.resize(number + 1);
            return entries[number];
        };
        for (PdfObject* object : *m_vecObjects) {
            at(object->Reference().ObjectNumber()) =
                Entry{static_cast<pdf_uint64>(device.Tell()),
                      object->Reference().GenerationNumber(), true};
            // The encryption dictionary itself stays readable.
            object->WriteObject(&device, GetWriteMode(),
                                object == m_pEncryptObj ? nullptr : m_pEncrypt);
            if (auto* parsed = dynamic_cast<PdfParserObject*>(object))
                parsed->FreeObjectMemory(true);
        }
        // A free number keeps the generation its next use will have.
        for (const PdfReference& free : m_vecObjects->GetFreeObjects()) {
            Entry& e = at(free.ObjectNumber());
            if (!e.used)
                e.generation = free.GenerationNumber();
        }

        // One subsection from object 0; the free entries are chained in order, 0 first.
        const pdf_uint64 xrefOffset = static_cast<pdf_uint64>(device.Tell());
        device.Print("xref\n0 %zu\n", entries.size());
        const auto nextFree = [&](std::size_t after) {
            for (std::size_t n = after + 1; n < entries.size(); ++n)
                if (!entries[n].used)
                    return n;
            return std::size_t{0};
        };
        device.Print("%010zu 65535 f\r\n", nextFree(0));
        for (std::size_t n = 1; n < entries.size(); ++n) {
            const Entry& e = entries[n];
            if (e.used)
                device.Print("%010" PDF_FORMAT_UINT64 " %05u n\r\n", e.offset, e.generation);
            else
                device.Print("%010zu %05u f\r\n", nextFree(n), e.generation);
        }
        PdfObject trailer;
        FillTrailerObject(&trailer, static_cast<pdf_long>(entries.size()), false);
        device.Print("trailer\n");
        trailer.WriteObject(&device, GetWriteMode(), nullptr);
        device.Print("startxref\n%" PDF_FORMAT_UINT64 "\n%%%%EOF\n", xrefOffset);
        device.Finish();
    }
};

} // namespace

void EncryptPdfFile(const std::string& intermediatePath, const std::string& outputPath,
                    const ConvertSettings& settings, bool replace,
                    const std::function<bool()>& cancelled)
{
    const int level = settings.encryptLevel;
    const std::string user =
        CheckedPasswordBytes(settings.userPassword, level, "User password", outputPath);
    std::string owner =
        CheckedPasswordBytes(settings.ownerPassword, level, "Owner password", outputPath);
    // With an empty owner password any reader opens the file as its owner and ignores the
    // permissions; a random one, never shown or kept, makes them hold.
    if (owner.empty())
        owner = RandomHex(16);

    const bool rc4 = level != kEncryptAes128 && level != kEncryptAes256;
    if (!LoadCipherProviders(rc4))
        throw EngineError(EngineError::Code::Encryption, outputPath,
                          rc4 ? "RC4 is not available: OpenSSL's legacy provider cannot be loaded"
                              : "AES is not available: OpenSSL's default provider cannot be loaded");

    int permissions = 0;
    if (settings.allowPrint == 1) {
        permissions |= PdfEncrypt::ePdfPermissions_Print;
        // From revision 3 on, bit 3 alone allows only a degraded print; bit 12 is the real one.
        if (level != kEncryptRc4_40)
            permissions |= PdfEncrypt::ePdfPermissions_HighPrint;
    }
    if (settings.allowModify == 1)
        permissions |= PdfEncrypt::ePdfPermissions_Edit;
    if (settings.allowCopy == 1)
        permissions |= PdfEncrypt::ePdfPermissions_Copy;
    const Algorithm algorithm = AlgorithmFor(level);

    OutputFile file(outputPath);
    bool reading = true;
    try {
        PdfVecObjects objects;
        objects.SetAutoDelete(true);
        PdfParser parser(&objects);
        parser.ParseFile(intermediatePath.c_str(), true);
        reading = false;
        const std::unique_ptr<PdfEncrypt> encrypt(PdfEncrypt::CreatePdfEncrypt(
            user, owner, permissions, algorithm.algorithm, algorithm.keyLength));
        StreamingEncryptWriter writer(parser, *encrypt);
        // The encryption's version, or the first pass's when its pages need a newer one.
        writer.SetPdfVersion(std::max(algorithm.version, parser.GetPdfVersion()));
        if (level == kEncryptAes256)
            writer.DeclareExtensionLevel8();
        writer.WriteTo(file);
    } catch (const PdfError& e) {
        if (file.Failed())
            throw file.Error();
        // The intermediate file lives in the run's private folder; the user knows the output.
        throw EngineError(EngineError::Code::Encryption, outputPath,
                          reading ? "cannot read the unencrypted first pass: " + LibraryReason(e)
                                  : LibraryReason(e));
    } catch (const EngineError&) {
        throw;
    } catch (const std::exception& e) {
        throw EngineError(EngineError::Code::Encryption, outputPath, e.what());
    }
    // Only a complete file takes the output's name.
    file.Commit(replace, cancelled);
}

std::string PasswordBytes(const std::string& password, int encryptLevel)
{
    if (encryptLevel == kEncryptAes256) {
        std::string prepared = SaslPrep(password).value_or(std::string());
        // R6 takes at most 127 bytes; the cut may split a character, as readers cut too.
        if (prepared.size() > 127)
            prepared.resize(127);
        return prepared;
    }
    return ToPdfDocEncoding(password).value_or(std::string());
}

std::string CheckPassword(const std::string& password, int encryptLevel)
{
    const std::vector<char32_t> characters = DecodeUtf8(password);
    if (encryptLevel == kEncryptAes256) {
        for (char32_t c : characters)
            if (c == 0xFFFD)
                return "the password is not valid UTF-8 text";
        if (!SaslPrep(password))
            return "the password contains characters that 256-bit AES passwords cannot hold "
                   "(control characters, unassigned or mixed right-to-left text)";
        return {};
    }
    for (char32_t c : characters) {
        if (c == 0xFFFD)
            return "the password is not valid UTF-8 text";
        std::string one;
        AppendUtf8(one, c);
        if (!ToPdfDocEncoding(one)) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
            return "the password contains \"" + one + "\" (" + code +
                   "), which PDF passwords cannot hold; use Latin letters, digits and punctuation";
        }
    }
    return {};
}

} // namespace pagrim

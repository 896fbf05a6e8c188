/*
 * Joins file and reason into one text, shared by what() and Describe().
 */
#include "EngineError.h"

namespace pagrim {

namespace {
std::string Compose(const std::string& file, const std::string& reason)
{
    return file.empty() ? reason : file + ": " + reason;
}
} // namespace

// The base is initialised first, so Compose reads both strings before they are moved.
EngineError::EngineError(Code code, std::string file, std::string reason)
    : std::runtime_error(Compose(file, reason)), m_code(code), m_file(std::move(file)),
      m_reason(std::move(reason))
{
}

std::string EngineError::Describe() const
{
    return Compose(m_file, m_reason);
}

} // namespace pagrim

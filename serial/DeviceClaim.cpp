/*
 * Hands a device hold from one claim to another and drops it at the end; the source's descriptor
 * becomes -1, so two claims do not release the same one.
 */
#include "DeviceClaim.h"

#include <utility>

namespace velkast::serial {

DeviceClaim::DeviceClaim(DeviceClaim&& other) noexcept
    : unusable_(other.unusable_), canonicalPath_(std::move(other.canonicalPath_)),
      why_(std::move(other.why_)), note_(std::move(other.note_)), fd_(std::exchange(other.fd_, -1)),
      ownsExclusiveMode_(std::exchange(other.ownsExclusiveMode_, false))
{
}

DeviceClaim& DeviceClaim::operator=(DeviceClaim&& other) noexcept
{
    if (this != &other) {
        // The old hold goes first, while fd_ and ownsExclusiveMode_ still describe it; overwritten
        // unreleased, its descriptor would stay open.
        release();
        unusable_ = other.unusable_;
        canonicalPath_ = std::move(other.canonicalPath_);
        why_ = std::move(other.why_);
        note_ = std::move(other.note_);
        fd_ = std::exchange(other.fd_, -1);
        ownsExclusiveMode_ = std::exchange(other.ownsExclusiveMode_, false);
    }
    return *this;
}

DeviceClaim::~DeviceClaim()
{
    release();
}

} // namespace velkast::serial

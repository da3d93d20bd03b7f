#include "support/ByteSource.hpp"

#include <algorithm>

namespace tesk {

namespace {

using Reason = ByteSourceErrorReason;

class DataBackend final : public ByteSourceBackend {
public:
    DataBackend(std::shared_ptr<const std::vector<std::uint8_t>> storage, ByteRange slice, const TeskInputLimits& limits)
        : storage_(std::move(storage)), slice_(slice), limits_(limits) {}

    ByteLength byteCount() const noexcept override { return slice_.length(); }
    const TeskInputLimits& limits() const noexcept override { return limits_; }

    std::vector<std::uint8_t> readChecked(ByteRange range) const override {
        const auto first = storage_->begin() + slice_.start().rawValue() + range.start().rawValue();
        return std::vector<std::uint8_t>(first, first + range.length().rawValue());
    }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> storage_;
    ByteRange slice_;
    TeskInputLimits limits_;
};

std::shared_ptr<const ByteSourceBackend> makeDataBackend(std::shared_ptr<const std::vector<std::uint8_t>> storage,
                                                         ByteRange slice, const TeskInputLimits& limits) {
    teskPrecondition(storage != nullptr, "data byte source without storage");
    const auto storageLength = ByteLength::fromSize(storage->size());
    if (!storageLength || slice.end() > ByteOffset(storageLength->rawValue())) {
        throw ByteSourceError(Reason::rangeOutOfBounds);
    }
    if (static_cast<std::uint64_t>(slice.length().rawValue()) > limits.maximumTotalBytes) {
        throw ByteSourceError(Reason::totalSizeLimitExceeded);
    }
    return std::make_shared<DataBackend>(std::move(storage), slice, limits);
}

std::shared_ptr<const ByteSourceBackend> makeWholeDataBackend(std::vector<std::uint8_t> data,
                                                              const TeskInputLimits& limits) {
    const auto length = ByteLength::fromSize(data.size());
    if (!length) {
        throw ByteSourceError(Reason::totalSizeLimitExceeded);
    }
    return makeDataBackend(std::make_shared<const std::vector<std::uint8_t>>(std::move(data)), ByteRange(*length),
                           limits);
}

} // namespace

ByteSource::ByteSource(std::shared_ptr<const ByteSourceBackend> backend) : backend_(std::move(backend)) {
    teskPrecondition(backend_ != nullptr, "byte source without backend");
}

std::vector<std::uint8_t> ByteSource::read(ByteRange range) const {
    teskCheckCancellation();
    validateRangeEnd(range);
    if (static_cast<std::uint64_t>(range.length().rawValue()) > limits().maximumAllocationBytes) {
        throw ByteSourceError(Reason::allocationLimitExceeded);
    }
    return backend_->readChecked(range);
}

ByteRange ByteSource::checkedRange(ByteOffset offset, ByteLength length) const {
    const auto range = ByteRange::fromStartLength(offset, length);
    if (!range) {
        throw ByteSourceError(Reason::offsetOverflow);
    }
    validateRangeEnd(*range);
    return *range;
}

ByteRange ByteSource::checkedIntegerRange(std::int64_t offset, std::int64_t length) const {
    const auto start = ByteOffset::fromRawValue(offset);
    const auto count = ByteLength::fromRawValue(length);
    if (!start || !count) {
        throw ByteSourceError(Reason::offsetOverflow);
    }
    return checkedRange(*start, *count);
}

void ByteSource::validateRangeEnd(const ByteRange& range) const {
    if (range.end().rawValue() > byteCount().rawValue()) {
        throw ByteSourceError(Reason::rangeOutOfBounds);
    }
}

DataByteSource::DataByteSource(std::vector<std::uint8_t> data, const TeskInputLimits& limits)
    : ByteSource(makeWholeDataBackend(std::move(data), limits)) {}

DataByteSource::DataByteSource(std::shared_ptr<const std::vector<std::uint8_t>> storage, ByteRange slice,
                               const TeskInputLimits& limits)
    : ByteSource(makeDataBackend(std::move(storage), slice, limits)) {}

} // namespace tesk

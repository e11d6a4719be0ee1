// The vectorised horizontal pooling steps against their plain expressions, on
// seeded random rows of every length up to a few vectors, with NaN and signed
// zeros mixed in: max pooling must pick the same operand std::max picks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/ncnn/pooling_kernels.h"
#include "tests/platform/ncnn/isa_scope.h"

namespace {

std::vector<float> random_row(std::mt19937& rng, size_t n) {
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::uniform_int_distribution<int> pick(0, 15);
    std::vector<float> row(n);
    for (float& v : row) {
        switch (pick(rng)) {
        case 0:
            v = std::numeric_limits<float>::quiet_NaN();
            break;
        case 1:
            v = 0.f;
            break;
        case 2:
            v = -0.f;
            break;
        default:
            v = dist(rng);
        }
    }
    return row;
}

// Same bits, so that NaN equals NaN and -0 differs from +0.
void expect_same_bits(const std::vector<float>& a, const std::vector<float>& b, int n) {
    for (int i = 0; i < n; i++) {
        uint32_t x, y;
        memcpy(&x, &a[i], sizeof(x));
        memcpy(&y, &b[i], sizeof(y));
        ASSERT_EQ(x, y) << "length " << n << " at " << i << ": " << a[i] << " vs " << b[i];
    }
}

// Each output buffer holds n values and then guard values: a kernel that
// writes one element too many changes a guard (a spare slot of the same
// buffer would hide it even from AddressSanitizer).
constexpr int kGuards = 8;
constexpr uint32_t kGuardBits = 0x7fc0beefu;

void expect_guards_intact(const std::vector<float>& out, int n) {
    for (int i = n; i < n + kGuards; i++) {
        uint32_t bits;
        memcpy(&bits, &out[i], sizeof(bits));
        ASSERT_EQ(bits, kGuardBits) << "length " << n << ": written past the end at " << i;
    }
}

TEST(PoolingKernels, MatchPlainExpressionsBitForBit) {
    std::mt19937 rng(1213);
    float guard;
    memcpy(&guard, &kGuardBits, sizeof(guard));
    for (ncnn::kernels::Isa isa : qs::test::runnable_isas()) {
        qs::test::IsaScope scope(isa);
        SCOPED_TRACE(ncnn::kernels::isa_name(isa));
        for (int n = 0; n <= 41; n++) {
            // Triples read one element past the last pair.
            const std::vector<float> row = random_row(rng, static_cast<size_t>(2 * n + 1));
            std::vector<float> fast(n + kGuards, guard), plain(n);

            ncnn::kernels::max_pool_pairs(row.data(), fast.data(), n);
            for (int i = 0; i < n; i++) {
                plain[i] = std::max(row[2 * i], row[2 * i + 1]);
            }
            expect_same_bits(fast, plain, n);
            expect_guards_intact(fast, n);

            ncnn::kernels::max_pool_triples(row.data(), fast.data(), n);
            for (int i = 0; i < n; i++) {
                plain[i] = std::max(std::max(row[2 * i], row[2 * i + 1]), row[2 * i + 2]);
            }
            expect_same_bits(fast, plain, n);
            expect_guards_intact(fast, n);

            const float area = static_cast<float>(1 + n % 4);
            ncnn::kernels::average_pool_pairs(row.data(), fast.data(), n, area);
            for (int i = 0; i < n; i++) {
                plain[i] = (row[2 * i] + row[2 * i + 1]) / area;
            }
            expect_same_bits(fast, plain, n);
            expect_guards_intact(fast, n);

            for (int count = 1; count <= 3; count++) {
                const std::vector<float> r1 = random_row(rng, static_cast<size_t>(n));
                const std::vector<float> r2 = random_row(rng, static_cast<size_t>(n));
                const float* rows[3] = {row.data(), r1.data(), r2.data()};
                std::fill(fast.begin(), fast.end(), guard);
                ncnn::kernels::max_rows(rows, count, fast.data(), n);
                for (int i = 0; i < n; i++) {
                    plain[i] = row[i];
                    for (int r = 1; r < count; r++) {
                        plain[i] = std::max(plain[i], rows[r][i]);
                    }
                }
                expect_same_bits(fast, plain, n);
                expect_guards_intact(fast, n);
            }
        }
    }
}

} // namespace

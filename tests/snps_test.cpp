/*
 * Exercises SNPs, which init builds from SumStatsData's meta map as one record per index, holding
 * identity, log probability and raw moments. The tests set logProb, mean (E[β]) and var (E[β²]) by
 * hand, then call expProb, computeLogBF and computeBMA in that order to get PIPs, log10 Bayes
 * factors and centred variances. writeStats then writes the table, which is read back only after
 * the ResultSet is committed. The fixture rebuilds the three-SNP store before each test, so
 * records changed by one test never reach another.
 */
#include "output/resultfile.h"
#include "snps.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fatal.h"
#include "support/test_support.h"

namespace {

// Log probability of a SNP that appears in no configuration, and the log10bf expected when its PIP
// is 0.
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// sd is derived from maf as sqrt(2·maf·(1−maf)); maf 0.1 gives sqrt(0.18) ≈ 0.424. Chromosome 7
// and alleles A and G appear verbatim in the written rows.
Meta makeMeta(const std::string& rsid, std::uint32_t position, double maf) {
  Meta meta;
  meta.rsid = rsid;
  meta.chromosome = "7";
  meta.position = position;
  meta.alleles = {"A", "G"};
  meta.maf = maf;
  meta.sd = std::sqrt(2.0 * maf * (1.0 - maf));
  return meta;
}

// A store of three SNPs: (rsid, beta, se).
SumStatsData makeStats() {
  // z is stored as beta/se, so the three SNPs get z = 5, 0 and −3, at positions 100–102 with maf
  // 0.1, 0.2 and 0.3; these are the numbers in the expected table rows.
  SumStatsData stats;
  const double betas[] = {0.05, 0.0, -0.012};
  const double ses[] = {0.01, 0.02, 0.004};
  const char* rsids[] = {"rs1", "rs2", "rs3"};
  for (unsigned i = 0; i < 3; ++i) {
    stats.insertMeta(makeMeta(rsids[i], 100 + i, 0.1 + 0.1 * i), i);
    stats.setMaf(i, 0.1 + 0.1 * i);
    stats.appendStats({betas[i], ses[i], betas[i] / ses[i]});
  }
  return stats;
}

class SnpsTest : public testing::Test {
 protected:
  void SetUp() override {
    stats_ = makeStats();
    // Records are keyed by the index passed to insertMeta, so snpMap().at(i) is SNP rs<i+1>.
    snps_.init(stats_.metaMap());
  }
  SumStatsData stats_;
  SNPs snps_;
  const testsupport::TempDir dir_;
};

TEST_F(SnpsTest, InitKeysRecordsByIndexWithTheirIdentity) {
  ASSERT_EQ(snps_.size(), 3u);
  EXPECT_EQ(snps_.getRsIDs(), (std::vector<std::string>{"rs1", "rs2", "rs3"}));
  EXPECT_EQ(snps_.snpMap().at(2).index, 2u);
  // An untouched record has log10bf NaN and logProb −inf, so it starts with PIP 0.
  EXPECT_TRUE(std::isnan(snps_.snpMap().at(2).log10bf));
  EXPECT_EQ(snps_.snpMap().at(2).logProb, kNegInf);
  EXPECT_EQ(snps_.getMeta().size(), 3u);
}

TEST_F(SnpsTest, PosteriorSummariesFollowTheirDefinitions) {
  // rs1 in every configuration (PIP 1), rs2 in none, rs3 with PIP 0.25.
  SNP& a = snps_.snpMap().at(0);
  a.logProb = 0.0;
  a.mean = 0.4;   // E[β]
  a.var = 0.25;   // E[β²]
  SNP& c = snps_.snpMap().at(2);
  c.logProb = std::log(0.25);
  c.mean = 0.05;
  c.var = 0.02;
  // The expected number of causal SNPs is the sum of the PIPs: exp(0) + exp(−inf) + exp(log 0.25)
  // = 1 + 0 + 0.25.
  EXPECT_NEAR(snps_.computeExpec(), 1.25, 1e-15);
  snps_.expProb(7);
  // K = 2, P(1) = 0.75, P(2) = 0.25, m = 3: q = (0.75 + 0.5)/3.
  const std::vector<double> logPriorK = {std::log(0.75), std::log(0.25)};
  snps_.computeLogBF(2, logPriorK);
  snps_.computeBMA();
  // Prior inclusion probability q = 1.25/3 ≈ 0.4167, so the prior odds are ≈ 0.714; rs3's
  // posterior odds of 1/3 then give log10(0.467) ≈ −0.331.
  const double q = 1.25 / 3.0;
  const double priorOdds = q / (1.0 - q);
  // A PIP of 1 is lowered by 1e-10 before forming odds.
  EXPECT_NEAR(a.log10bf, std::log10((1.0 - 1e-10) / 1e-10 / priorOdds), 1e-5);
  EXPECT_NEAR(c.log10bf, std::log10((0.25 / 0.75) / priorOdds), 1e-14);
  EXPECT_EQ(snps_.snpMap().at(1).log10bf, kNegInf);
  // Variances: E[β²] − E[β]²; given inclusion: divide the moments by the PIP.
  EXPECT_NEAR(a.var, 0.25 - 0.16, 1e-15);
  EXPECT_NEAR(c.mean_incl, 0.2, 1e-15);
  EXPECT_NEAR(c.var_incl, 0.02 / 0.25 - 0.04, 1e-15);
  const SNP& b = snps_.snpMap().at(1);
  // With PIP 0 the conditional moments come out as 0, with no division by the PIP.
  EXPECT_EQ(b.prob, 0.0);
  EXPECT_EQ(b.mean_incl, 0.0);
  EXPECT_EQ(b.var_incl, 0.0);
}

TEST_F(SnpsTest, RsidIndexesKeepTheLowestIndex) {
  // Renaming rs3 to rs1 makes two records share one rsid; the map keeps one entry per rsid, at the
  // lower index 0.
  snps_.snpMap().at(2).meta.rsid = "rs1";
  const auto indexes = snps_.getRsIDsIndexes();
  EXPECT_EQ(indexes.size(), 2u);
  EXPECT_EQ(indexes.at("rs1"), 0u);
}

TEST_F(SnpsTest, SnpTableRowsByDecreasingProbability) {
  snps_.snpMap().at(0).logProb = std::log(0.5);
  snps_.snpMap().at(0).mean = 0.1;
  snps_.snpMap().at(0).var = 0.0325;  // Var 0.0225, Var | causal 0.025
  snps_.snpMap().at(2).logProb = 0.0;
  snps_.snpMap().at(2).mean = -1.5;
  snps_.snpMap().at(2).var = 2.0;  // a negative variance after BMA: sd NA
  snps_.expProb(2);
  // rs1 at PIP 0.5: Var = 0.0325 − 0.01 = 0.0225 (sd 0.15); given inclusion the mean is 0.2 and
  // the variance 0.065 − 0.04 = 0.025 (sd 0.158114). rs3: 2.0 − 2.25 < 0, written as NA.
  snps_.computeBMA();
  const std::string name = dir_.file("table.snp");
  // writeStats prints its progress to standard output, which is captured here so the exact text
  // can be compared.
  testing::internal::CaptureStdout();
  ResultSet tables;
  snps_.writeStats(name, stats_, tables);
  tables.commit();
  const std::string progress = testing::internal::GetCapturedStdout();
  EXPECT_EQ(progress, "\r- Writing causal SNP statistics    : 33.333%");
  // log10bf was never computed (as under --prior-snps): NA everywhere.
  EXPECT_EQ(testsupport::readFile(name),
            "index rsid chromosome position allele1 allele2 maf beta se z prob log10bf mean sd"
            " mean_incl sd_incl\n"
            "3 rs3 7 102 A G 0.3 -0.012 0.004 -3 1 NA -1.5 NA -1.5 NA\n"
            "1 rs1 7 100 A G 0.1 0.05 0.01 5 0.5 NA 0.1 0.15 0.2 0.158114\n"
            "2 rs2 7 101 A G 0.2 0 0.02 0 0 NA 0 0 0 0\n");
}

// A SNP left out of the analysis keeps its beta and se as read; every
// computed column says NA and the row comes last, whatever its sums held.
TEST_F(SnpsTest, LeftOutSnpRowSaysNA) {
  // se 1e-300 gives z = 1.8e300 and se inf gives z = −0; both SNPs are left out, so their z
  // columns are expected as NA.
  SumStatsData stats;
  const double betas[] = {0.05, 1.8, -0.012};
  const double ses[] = {0.01, 1e-300, std::numeric_limits<double>::infinity()};
  for (unsigned i = 0; i < 3; ++i) {
    stats.insertMeta(makeMeta("rs" + std::to_string(i + 1), 100 + i, 0.1 + 0.1 * i), i);
    stats.setMaf(i, 0.1 + 0.1 * i);
    stats.appendStats({betas[i], ses[i], betas[i] / ses[i]});
  }
  SNPs snps;
  snps.init(stats.metaMap());
  snps.snpMap().at(0).logProb = std::log(0.5);
  snps.snpMap().at(1).logProb = 0.0;  // as a fault would have it
  snps.expProb(3);
  // A single configuration size whose prior is log 1.
  snps.computeLogBF(1, {0.0});
  snps.computeBMA();
  // leaveOut comes after computeBMA; the expected rows for both left-out SNPs still show NA in
  // every computed column.
  snps.leaveOut({1, 2});
  const std::string name = dir_.file("leftout.snp");
  testing::internal::CaptureStdout();
  ResultSet tables;
  snps.writeStats(name, stats, tables);
  tables.commit();
  testing::internal::GetCapturedStdout();
  const std::string text = testsupport::readFile(name);
  const std::string rows = text.substr(text.find('\n') + 1);
  // rfind(prefix, 0) == 0 checks that the first data row starts with rs1's row; the columns after
  // prob are not checked.
  EXPECT_EQ(rows.substr(0, rows.find('\n')).rfind("1 rs1 7 100 A G 0.1 0.05 0.01 5 0.5 ", 0), 0u) << text;
  EXPECT_NE(text.find("\n2 rs2 7 101 A G 0.2 1.8 1e-300 NA NA NA NA NA NA NA\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n3 rs3 7 102 A G 0.3 -0.012 inf NA NA NA NA NA NA NA\n"), std::string::npos) << text;
}

TEST_F(SnpsTest, UnwritableSnpTableIsFatal) {
  ResultSet tables;
  // EXPECT_EXIT runs writeStats in a child process; the expected message is a regex, hence the
  // escaped parentheses around the system error text.
  EXPECT_EXIT(snps_.writeStats("/nonexistent-dir/x.snp", stats_, tables),
              testing::ExitedWithCode(kFatalExitStatus),
              "Error : File '/nonexistent-dir/x.snp' cannot be opened \\(No such file or directory\\)!");
}

}  // namespace

/*
 * Builds and serves one region's log prior over how many SNPs are causal and over each causal
 * configuration. In per-size mode, computePrior (binomial with success probability 1/m) or readK
 * (values from a file's first line) fills logPriorK_. finishPerSize then normalises it, derives
 * one log prior per configuration size and sets state 1. In per-SNP mode, addSnpProb collects each
 * SNP's ln p and ln(1 - p), and initPerSnp sums the base terms and sets state 2. getProbConfig
 * picks the formula of the mode in force.
 */
#include "priork.h"

#include <cmath>
#include <fstream>

#include "fatal.h"
#include "inputfile.h"
#include "inputnotes.h"
#include "logmath.h"
#include "textfields.h"

namespace {

// ln n! for n = 0..254, each the double nearest the exact value.
// clang-format off
constexpr double kLogFactorialTable[255] = {
    0.0, 0.0, 0.6931471805599453, 1.791759469228055,
    3.1780538303479458, 4.787491742782046, 6.579251212010101, 8.525161361065415,
    10.60460290274525, 12.801827480081469, 15.104412573075516, 17.502307845873887,
    19.987214495661885, 22.552163853123425, 25.19122118273868, 27.89927138384089,
    30.671860106080672, 33.50507345013689, 36.39544520803305, 39.339884187199495,
    42.335616460753485, 45.38013889847691, 48.47118135183523, 51.60667556776438,
    54.78472939811232, 58.00360522298052, 61.261701761002, 64.55753862700634,
    67.88974313718154, 71.25703896716801, 74.65823634883016, 78.0922235533153,
    81.55795945611504, 85.05446701758152, 88.58082754219768, 92.1361756036871,
    95.7196945421432, 99.33061245478743, 102.96819861451381, 106.63176026064346,
    110.32063971475739, 114.0342117814617, 117.77188139974507, 121.53308151543864,
    125.3172711493569, 129.12393363912722, 132.95257503561632, 136.80272263732635,
    140.67392364823425, 144.5657439463449, 148.47776695177302, 152.40959258449735,
    156.3608363030788, 160.3311282166309, 164.32011226319517, 168.32744544842765,
    172.3527971391628, 176.39584840699735, 180.45629141754378, 184.53382886144948,
    188.6281734236716, 192.7390472878449, 196.86618167289, 201.00931639928152,
    205.1681994826412, 209.34258675253685, 213.53224149456327, 217.73693411395422,
    221.95644181913033, 226.1905483237276, 230.43904356577696, 234.70172344281826,
    238.97838956183432, 243.2688490029827, 247.57291409618688, 251.8904022097232,
    256.22113555000954, 260.5649409718632, 264.9216497985528, 269.2910976510198,
    273.6731242856937, 278.0675734403661, 282.4742926876304, 286.893133295427,
    291.3239500942703, 295.76660135076065, 300.22094864701415, 304.6868567656687,
    309.1641935801469, 313.65282994987905, 318.1526396202093, 322.66349912672615,
    327.1852877037752, 331.7178871969285, 336.26118197919845, 340.815058870799,
    345.37940706226686, 349.95411804077025, 354.5390855194408, 359.1342053695754,
    363.73937555556347, 368.35449607240474, 372.979468885689, 377.61419787391867,
    382.25858877306, 386.91254912321756, 391.5759882173296, 396.24881705179155,
    400.93094827891576, 405.6222961611449, 410.32277652693733, 415.03230672824964,
    419.7508055995447, 424.4781934182571, 429.21439186665157, 433.9593239950148,
    438.71291418612117, 443.47508812091894, 448.2457727453846, 453.0248962384961,
    457.81238798127816, 462.6081785268749, 467.4121995716082, 472.2243839269806,
    477.04466549258564, 481.87297922988796, 486.7092611368394, 491.553448223298,
    496.40547848721764, 501.2652908915793, 506.1328253420349, 511.008022665236,
    515.8908245878224, 520.7811737160441, 525.679013515995, 530.5842882944335,
    535.4969431801695, 540.4169241059976, 545.3441777911548, 550.2786517242855,
    555.2202941468948, 560.169054037273, 565.1248810948744, 570.0877257251342,
    575.0575390247102, 580.0342727671308, 585.0178793888391, 590.0083119756179,
    595.005524249382, 600.0094705553274, 605.0201058494237, 610.0373856862386,
    615.0612662070849, 620.0917041284773, 625.128656730891, 630.1720818478102,
    635.2219378550598, 640.278183660408, 645.340778693435, 650.4096828956552,
    655.4848567108891, 660.5662610758735, 665.653857411106, 670.7476076119127,
    675.8474740397369, 680.9534195136374, 686.065407301994, 691.1834011144108,
    696.307365093814, 701.437263808737, 706.5730622457874, 711.71472580229,
    716.8622202791034, 722.0155118736012, 727.1745671728157, 732.3393531467393,
    737.5098371417774, 742.6859868743512, 747.8677704246434, 753.0551562304842,
    758.2481130813743, 763.4466101126401, 768.6506167997169, 773.8601029525583,
    779.0750387101673, 784.2953945352457, 789.5211412089589, 794.7522498258135,
    799.9886917886435, 805.230438803703, 810.4774628758636, 815.7297363039102,
    820.9872316759379, 826.2499218648428, 831.5177800239062, 836.7907795824699,
    842.0688942417004, 847.3520979704384, 852.640365001133, 857.9336698258575,
    863.2319871924054, 868.5352921004645, 873.8435597978657, 879.1567657769075,
    884.4748857707517, 889.7978957498901, 895.1257719186798, 900.4584907119452,
    905.7960287916464, 911.1383630436112, 916.4854705743287, 921.8373287078048,
    927.1939149824768, 932.5552071481862, 937.9211831632081, 943.2918211913358,
    948.6670995990199, 954.0469969525603, 959.4314920153495, 964.8205637451659,
    970.2141912915183, 975.6123539930361, 981.0150313749083, 986.4222031463685,
    991.8338491982234, 997.249949600428, 1002.6704845997002, 1008.0954346171816,
    1013.5247802461361, 1018.9585022496902, 1024.3965815586134, 1029.8389992691352,
    1035.2857366408016, 1040.7367750943672, 1046.192096209725, 1051.6516817238692,
    1057.1155135288948, 1062.5835736700299, 1068.0558443437014, 1073.5323078956328,
    1079.0129468189748, 1084.4977437524656, 1089.9866814786221, 1095.4797429219627,
    1100.976911147256, 1106.4781693578007, 1111.983500893733, 1117.492889230361,
    1123.006317976526, 1128.5237708729908, 1134.045231790853, 1139.5706847299848,
    1145.100113817496, 1150.6335033062237, 1156.1708375732421,
};
// clang-format on

double logChoose(unsigned m, unsigned k) { return logFactorial(m) - logFactorial(k) - logFactorial(m - k); }

std::string str(unsigned long long v) { return std::to_string(v); }

}  // namespace

double logFactorial(unsigned n) {
  if (n <= 254) return kLogFactorialTable[n];
  // Stirling's series of ln Gamma(x) cut after 1/(12x): its error is below
  // 1/(360 x^3), about 2e-10 at x = 256 and smaller above.
  const double x = static_cast<double>(n) + 1.0;
  return (x - 0.5) * std::log(x) - x + 0.9189385332046727 + 1.0 / (12.0 * x);
}

void Priork::checkFresh(unsigned m) const {
  // Each per-size prior is set once on an unset object; a second computePrior or readK, or a
  // region with no SNP, is fatal.
  if (state_ != 0) Error("\n\n", "Priork object is not uninitialized!");
  if (m == 0) Error("\n\n", "There are 0 SNPs in the region!");
}

void Priork::computePrior(unsigned m, unsigned K) {
  checkFresh(m);
  if (K == 0) Error("\n\n", "Cannot specify 0 causal SNPs!");
  // K = 0 and K > m stop here, so no later logChoose(m, k) sees k > m, where the unsigned m - k
  // would wrap.
  if (m < K) {
    Error("\n\n", "Cannot specify " + str(K) + " causal SNPs using '--n-causal-snps' if there are " + str(m) +
                      " SNPs in the region!");
  }
  computePriorK(m, K);
  finishPerSize(m, K);
}

void Priork::finishPerSize(unsigned m, unsigned K) {
  // Order matters: normPriorK works on the raw weights, and computePriorConfigs needs the
  // normalised ones.
  normPriorK();
  computePriorConfigs(m, K);
  state_ = 1;
}

void Priork::computePriorK(unsigned m, unsigned K) {
  // Worked case m = 3, K = 2: the log of 1 - 1/m is ln(2/3). k = 1 gives ln 3 + 2 ln(2/3) - ln 3 =
  // ln(4/9), and k = 2 gives ln 3 + ln(2/3) - 2 ln 3 = ln(2/9), the binomial(3, 1/3)
  // probabilities.
  logPriorK_.assign(K, 0.0);
  const double md = m;
  const double logM = std::log(md);
  const double logNotCausal = std::log(md - 1.0) - logM;  // ln(1 - 1/m)
  for (unsigned k = 1; k <= K; ++k) {
    // For k == m, ln C(m, m) = 0 is used directly.
    const double lnC = (k == m) ? 0.0 : logChoose(m, k);
    // With no SNP left out the (1 - 1/m) factor is absent; writing it as
    // 0 * ln 0 would give NaN for a region of one SNP.
    const double outTerm = (m == k) ? 0.0 : static_cast<double>(m - k) * logNotCausal;
    logPriorK_[k - 1] = lnC + outTerm - static_cast<double>(k) * logM;
  }
}

void Priork::normPriorK() {
  // c is the log of the summed weights; for the m = 3 case it is ln(6/9), leaving ln(2/3) and
  // ln(1/3).
  const double c = logmath::logSumExpMaxPivot(logPriorK_.size(), [this](std::size_t i) { return logPriorK_[i]; });
  for (double& x : logPriorK_) x -= c;
}

void Priork::computePriorConfigs(unsigned m, unsigned K) {
  // K + 1 in 64 bits: K = 4294967295 must not wrap to an empty table.
  logPriorConfig_.resize(static_cast<std::size_t>(K) + 1, 0.0);
  // Each size's probability is shared equally by its C(m, k) configurations: for m = 3, size 1
  // gets ln(2/9) and size 2 gets ln(1/9). Entry 0, the empty configuration, keeps ln 1 = 0. The
  // loop ends after k = 1, before the unsigned k could pass 0.
  for (unsigned k = K; k >= 1; --k) logPriorConfig_[k] = logPriorK_[k - 1] - logChoose(m, k);
}

unsigned Priork::readK(const std::string& file, unsigned m) {
  checkFresh(m);
  if (file.empty()) Error("No filename is specified!");
  std::ifstream in;
  openInputOrFail(in, file);
  std::string line;
  std::getline(in, line);  // only the first line counts
  const std::vector<std::string> pieces = splitFields(line);
  for (std::size_t c = 0; c < pieces.size(); ++c) {
    double v = 0.0;
    // Written as a negated range test, so NaN is refused too; excluding 0 and 1 keeps every later
    // logarithm finite.
    if (!parseWholeDouble(pieces[c], &v) || !(v > 0.0 && v < 1.0)) {
      Error("\n\n",
            "Expected a floating point value greater than 0.0 and smaller than 1.0 in line 1 "
            "column " +
                str(c + 1) + " of file '" + file + "'!" + refusalNotes(pieces[c], line, file));
    }
    // Raw probabilities are stored first and turned into logarithms only after every check has
    // passed.
    logPriorK_.push_back(v);
  }
  if (logPriorK_.empty()) Error("\n\n", "File '" + file + "' is empty!");
  // More sizes than SNPs is fatal, so computePriorConfigs always has k <= m.
  if (m < logPriorK_.size()) {
    Error("\n\n", "File '" + file + "' contains prior probabilities for " + str(logPriorK_.size()) +
                      " causal SNPs but there are " + str(m) + " SNPs in the region!");
  }
  const auto K = static_cast<unsigned>(logPriorK_.size());
  for (double& x : logPriorK_) x = std::log(x);
  // finishPerSize normalises, so the file's values need not sum to 1: a first line of 0.6 and 0.2
  // gives K = 2, P(1) = 0.75 and P(2) = 0.25.
  finishPerSize(m, K);
  return K;
}

void Priork::addSnpProb(double prob) {
  logProbCausal_.push_back(std::log(prob));
  // log1p keeps ln(1 - p) accurate for tiny p. p = 1 gives minus infinity here, and p = 0 gives ln
  // p = minus infinity with ln(1 - p) = 0.
  logProbNotCausal_.push_back(std::log1p(-prob));
}

void Priork::initPerSnp() {
  if (logProbCausal_.empty() || logProbNotCausal_.empty()) {
    Error("Buffer with prior probabilities that SNPs are (not) causal have not yet been set!");
  }
  if (logProbCausal_.size() != logProbNotCausal_.size()) {
    Error("Buffers with prior probabilities that SNPs are causal/not causal do not have the same size!");
  }
  // Totals are reset, so a repeated call rebuilds them from the lists instead of adding to earlier
  // sums.
  logBase_ = 0.0;
  logBaseUncertain_ = 0.0;
  certainSnps_.clear();
  for (std::size_t i = 0; i < logProbNotCausal_.size(); ++i) {
    const double x = logProbNotCausal_[i];
    logBase_ += x;
    // A SNP with p = 1 is listed apart instead of adding minus infinity into the uncertain base.
    if (x == logmath::kNegInf) {
      certainSnps_.push_back(static_cast<unsigned>(i));
    } else {
      logBaseUncertain_ += x;
    }
  }
  perSnp_ = true;
  state_ = 2;
}

double Priork::getProbConfig(const SnpSet& snps) const {
  if (state_ == 0) {
    Error(
        "Cannot get prior probability of causal configuration because the buffer with prior "
        "probabilities has not yet been set!");
  }
  // Per-SNP mode looks at which SNPs are in the set; per-size mode looks only at how many there
  // are.
  if (perSnp_) return getProbConfigSNPs(snps);
  // The table holds K + 1 entries: with K = 2 a configuration of three SNPs is fatal, and an empty
  // one reads entry 0.
  if (snps.size() >= logPriorConfig_.size()) {
    Error("Cannot get prior probability of a causal configuration of " + str(snps.size()) + " SNPs when at most " +
          str(logPriorConfig_.size() - 1) + " are allowed!");
  }
  return logPriorConfig_[snps.size()];
}

double Priork::getProbConfigSNPs(const SnpSet& snps) const {
  // A SNP with p = 1 left out makes the configuration impossible.
  for (unsigned i : certainSnps_) {
    if (snps.count(i) == 0) return logmath::kNegInf;
  }
  // Worked case p = {0.5, 1, 0.2}: SNP 1 is certain and the base is ln 0.5 + ln 0.8 = ln 0.4. {2}
  // omits SNP 1 and gets minus infinity. {1} gives ln 0.4 + 0 = ln 0.4. {0, 1} gives ln 0.4 + ln
  // 0.5 - ln 0.5 = ln 0.4, matching 0.5 * 1 * 0.8.
  double logPrior = logBaseUncertain_;
  for (unsigned i : snps) {
    if (i >= logProbCausal_.size()) {
      Error("SNP index " + str(i) + " has no prior probability of being causal!");
    }
    const double notCausal = logProbNotCausal_[i];
    // For a certain SNP ln(1 - p) is not part of the base, so only ln p
    // (= 0) enters; otherwise the difference is taken first.
    logPrior += (notCausal == logmath::kNegInf) ? logProbCausal_[i] : logProbCausal_[i] - notCausal;
  }
  return logPrior;
}

// A single SNP is priced as a one-element configuration.
double Priork::getProbConfigSNPs(unsigned i) const { return getProbConfigSNPs(SnpSet{i}); }

std::vector<double> Priork::getProbsK(double k0) const {
  std::vector<double> probs = logPriorK_;
  // The prior of k is normalised on a copy and scaled by 1 - k0, so the entries sum to 1 - k0.
  // With P(1) = 0.75, P(2) = 0.25 and k0 = 0.2 the results are ln 0.6 and ln 0.2; k0 = 1 makes
  // every entry minus infinity.
  const double c = logmath::logSumExpMaxPivot(probs.size(), [&probs](std::size_t i) { return probs[i]; });
  const double logRest = std::log(1.0 - k0);
  for (double& x : probs) x = logRest - c + x;
  return probs;
}

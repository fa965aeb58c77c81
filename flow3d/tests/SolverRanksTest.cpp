// The fill on two MPI ranks against the same fill on one: every rank runs the same driver and
// solves its share of the rows, so the figures agree within the solver's tolerance.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct RunFigures {
    int ranks = 0, completed = 0, packed = 0;
    double fillDuration = 0, peakPressure = 0, shotMass = 0;
    std::vector<double> fillTime, pressure;
};

bool ReadFigures(const fs::path& path, RunFigures& f) {
    std::ifstream in(path);
    size_t nodes = 0;
    if (!(in >> f.ranks >> f.completed >> f.packed >> f.fillDuration >> f.peakPressure >> f.shotMass >> nodes)) return false;
    f.fillTime.resize(nodes);
    f.pressure.resize(nodes);
    for (double& t : f.fillTime) in >> t;
    for (double& p : f.pressure) in >> p;
    return static_cast<bool>(in);
}

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "";
    size_t start = 0;
    while (start <= all.size()) {
        const size_t end = all.find(':', start);
        const fs::path candidate = fs::path(all.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

TEST(SolverRanks, TwoRanksGiveTheOneRankFill) {
    const std::string mpiexec = FindOnPath("mpiexec");
    if (mpiexec.empty()) GTEST_SKIP() << "mpiexec is not installed (Debian package openmpi-bin)";
    const fs::path dir = fs::temp_directory_path() / ("plenvox-ranks-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string one = (dir / "one.txt").string(), two = (dir / "two.txt").string();
    ASSERT_EQ(std::system((std::string(RANKS_FILL_RUN) + " " + one).c_str()), 0);
    const std::string launch = "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 " + mpiexec +
                               " -n 2 --oversubscribe --mca btl_vader_single_copy_mechanism none " +
                               RANKS_FILL_RUN + " " + two + " > " + (dir / "log.txt").string() + " 2>&1";
    ASSERT_EQ(std::system(launch.c_str()), 0) << launch;
    RunFigures a, b;
    ASSERT_TRUE(ReadFigures(one, a));
    ASSERT_TRUE(ReadFigures(two, b));
    fs::remove_all(dir);

    EXPECT_EQ(a.ranks, 1);
    EXPECT_EQ(b.ranks, 2);
    EXPECT_EQ(a.completed, 1);
    EXPECT_EQ(a.packed, 1);
    EXPECT_EQ(b.completed, a.completed);
    EXPECT_EQ(b.packed, a.packed);
    EXPECT_NEAR(b.fillDuration, a.fillDuration, 1e-6 * a.fillDuration);
    EXPECT_NEAR(b.peakPressure, a.peakPressure, 1e-5 * a.peakPressure);
    EXPECT_NEAR(b.shotMass, a.shotMass, 1e-6 * a.shotMass);
    ASSERT_EQ(b.fillTime.size(), a.fillTime.size());
    double worstTime = 0, worstPressure = 0, peak = 0;
    for (size_t i = 0; i < a.fillTime.size(); ++i) {
        worstTime = std::max(worstTime, std::fabs(b.fillTime[i] - a.fillTime[i]));
        worstPressure = std::max(worstPressure, std::fabs(b.pressure[i] - a.pressure[i]));
        peak = std::max(peak, std::fabs(a.pressure[i]));
    }
    EXPECT_LT(worstTime, 1e-5 * a.fillDuration);
    EXPECT_LT(worstPressure, 1e-5 * peak);
}

}  // namespace

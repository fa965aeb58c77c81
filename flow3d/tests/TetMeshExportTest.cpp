/*
 * Checks the VTU and MSH exporters by writing files into a scratch folder and comparing what comes
 * back with the mesh and with expected text. A single corner tet, set up afresh for each test,
 * gives files small enough to work out by hand, while a meshed cube exercises a larger mesh. VTU
 * text goes through ParseVtu, which cuts it into head and blob and collects the offsets that
 * Vtu::Block uses to copy out typed arrays. MSH text is compared with literal strings or, for the
 * cube, read back line by line into counts, coordinates and a volume.
 */
#include "flow3d/TetMeshExport.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "flow3d/tests/MeshTestSupport.h"

#include "flow3d/MesherLoader.h"

namespace {

namespace fs = std::filesystem;

class TetExport : public ScratchDirTest {
protected:
    void SetUp() override {
        // GoogleTest calls just the most derived SetUp, so the base version has to be called here
        // for its own preparation to happen.
        ScratchDirTest::SetUp();
        // Corner tet with its right angle at the origin; this vertex order gives the positive
        // volume 1/6.
        one_.nodes = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        one_.tets = {0, 1, 2, 3};
    }
    VolumeMesh one_;
};

// The VTU file split into its XML head and its appended blocks, as a reader sees it.
struct Vtu {
    std::string head;
    std::string blob;          // bytes after the underscore, up to the closing text
    std::map<std::string, uint64_t> offsets;  // by Name (points: "")

    // Offsets count from the start of blob. Each block is a UInt64 byte count followed by that
    // many bytes of data, so T must match the type the head declares: a count of 16 read as
    // int32_t gives 4 values. A name that is not in the head makes at() throw, which fails the
    // test.
    template <typename T>
    std::vector<T> Block(const std::string& name) const {
        const uint64_t at = offsets.at(name);
        uint64_t bytes;
        // Blocks follow each other without padding and can start at odd offsets such as 217, so
        // values are copied out with memcpy instead of being read through a cast pointer.
        std::memcpy(&bytes, blob.data() + at, 8);
        std::vector<T> v(bytes / sizeof(T));
        std::memcpy(v.data(), blob.data() + at + 8, bytes);
        return v;
    }
};

Vtu ParseVtu(const std::string& text) {
    Vtu v;
    // The first match is the marker itself, because the raw bytes, which could hold the same
    // pattern, come after it. Its four characters, three spaces and the underscore, are skipped
    // when blob is cut.
    const size_t underscore = text.find("   _");
    v.head = text.substr(0, underscore);
    const std::string tail = "\n  </AppendedData>\n</VTKFile>\n";
    // The closing text is located by its length from the end of the file, since a search could
    // stop inside the binary data.
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    v.blob = text.substr(underscore + 4, text.size() - tail.size() - underscore - 4);
    std::istringstream lines(v.head);
    std::string line;
    while (std::getline(lines, line)) {
        // Relies on each DataArray element standing on a line of its own, with its name and offset
        // on that line.
        if (line.find("<DataArray") == std::string::npos) continue;
        std::string name;
        const size_t n = line.find("Name=\"");
        // Escaped quotes inside a name do not end it early, and the map key keeps the escaped
        // form. The points array has no Name and is stored under the empty key.
        if (n != std::string::npos) name = line.substr(n + 6, line.find('"', n + 6) - n - 6);
        const size_t o = line.find("offset=\"");
        // stoull stops at the closing quote, so the rest of the line does no harm.
        v.offsets[name] = std::stoull(line.substr(o + 8));
    }
    return v;
}

TEST_F(TetExport, OneTetVtuHasTheDocumentedOffsetsAndNoDataSections) {
    std::string error;
    ASSERT_TRUE(ExportTetMeshVtu(dir_ / "one.vtu", one_, nullptr, error, nullptr, {})) << error;
    const std::string text = ReadText(dir_ / "one.vtu");
    const std::string expectedHead =
        "<?xml version=\"1.0\"?>\n"
        "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n"
        "  <UnstructuredGrid>\n"
        "    <Piece NumberOfPoints=\"4\" NumberOfCells=\"1\">\n"
        "      <Points>\n"
        "        <DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"appended\" offset=\"0\"/>\n"
        "      </Points>\n"
        "      <Cells>\n"
        "        <DataArray type=\"Int32\" Name=\"connectivity\" format=\"appended\" offset=\"104\"/>\n"
        "        <DataArray type=\"Int32\" Name=\"offsets\" format=\"appended\" offset=\"128\"/>\n"
        "        <DataArray type=\"UInt8\" Name=\"types\" format=\"appended\" offset=\"140\"/>\n"
        "      </Cells>\n"
        "    </Piece>\n"
        "  </UnstructuredGrid>\n"
        "  <AppendedData encoding=\"raw\">\n";
    ASSERT_EQ(text.substr(0, expectedHead.size()), expectedHead);
    const Vtu v = ParseVtu(text);
    // Each block costs 8 bytes of count plus its data: points 8 + 96 = 104, connectivity 8 + 16 =
    // 24 (to 128), offsets 8 + 4 = 12 (to 140), then types with 8 + 1.
    EXPECT_EQ(v.blob.size(), 140u + 8 + 1);
    EXPECT_EQ(v.Block<double>(""), one_.nodes);
    EXPECT_EQ(v.Block<int32_t>("connectivity"), one_.tets);
    EXPECT_EQ(v.Block<int32_t>("offsets"), std::vector<int32_t>{4});
    // 10 is VTK's cell type for a tetrahedron, and 5 in the next test is its triangle.
    EXPECT_EQ(v.Block<uint8_t>("types"), std::vector<uint8_t>{10});
}

TEST_F(TetExport, TaggedTetVtuAppendsFacesAndCellData) {
    // One tag per tet face, where face f lies opposite vertex f. All four faces are tagged here,
    // so the file holds one tet and four triangles.
    const std::vector<uint8_t> tags = {0, 1, 2, 3};
    const std::vector<float> dihedral = {54.7356f};
    const std::vector<float> temperature = {200, 210, 220, 230};
    // Two values cannot cover four nodes. The exporter leaves such a field out and still succeeds.
    const std::vector<float> wrongLength = {1, 2};
    std::string error;
    ASSERT_TRUE(ExportTetMeshVtu(dir_ / "t.vtu", one_, &dihedral, error, &tags,
                                 {{"temperature", &temperature}, {"skipped", &wrongLength}, {"T \"<1>\"", &temperature}}))
        << error;
    const Vtu v = ParseVtu(ReadText(dir_ / "t.vtu"));
    EXPECT_NE(v.head.find("NumberOfCells=\"5\""), std::string::npos);
    EXPECT_NE(v.head.find("<CellData Scalars=\"min_dihedral_deg\">"), std::string::npos);
    EXPECT_NE(v.head.find("<PointData>"), std::string::npos);
    EXPECT_EQ(v.head.find("skipped"), std::string::npos);
    EXPECT_EQ(v.Block<uint8_t>("types"), (std::vector<uint8_t>{10, 5, 5, 5, 5}));
    // VTK offsets are running ends into connectivity: the tet ends at 4, then each triangle adds
    // 3.
    EXPECT_EQ(v.Block<int32_t>("offsets"), (std::vector<int32_t>{4, 7, 10, 13, 16}));
    EXPECT_EQ(v.Block<int32_t>("connectivity"),
              (std::vector<int32_t>{0, 1, 2, 3, 1, 2, 3, 0, 3, 2, 0, 1, 3, 0, 2, 1}));
    // Cell arrays need a value for tets and triangles alike, so -1 fills the cells a quantity does
    // not apply to: the tet here, the triangles in min_dihedral_deg.
    EXPECT_EQ(v.Block<int32_t>("boundary"), (std::vector<int32_t>{-1, 0, 1, 2, 3}));
    EXPECT_EQ(v.Block<float>("min_dihedral_deg"), (std::vector<float>{54.7356f, -1, -1, -1, -1}));
    EXPECT_EQ(v.Block<float>("temperature"), temperature);
    // P = 4, T = 1, F = 4, C = 5: points 0, connectivity 104, offsets 104 + 64 + 8, types + 20 + 8,
    // dihedral types + 5 + 8, boundary + 20 + 8, then the node field + 20 + 8.
    EXPECT_EQ(v.offsets.at("connectivity"), 104u);
    EXPECT_EQ(v.offsets.at("offsets"), 176u);
    EXPECT_EQ(v.offsets.at("types"), 204u);
    EXPECT_EQ(v.offsets.at("min_dihedral_deg"), 217u);
    EXPECT_EQ(v.offsets.at("boundary"), 245u);
    EXPECT_EQ(v.offsets.at("temperature"), 273u);
    // A name cannot break out of its attribute.
    EXPECT_NE(v.head.find("Name=\"T &quot;&lt;1&gt;&quot;\" format=\"appended\" offset=\"297\""), std::string::npos)
        << v.head;
}

TEST_F(TetExport, TaggedTetMshNamesItsRegions) {
    const std::vector<uint8_t> tags = {0, 1, 2, 3};
    std::string error;
    ASSERT_TRUE(ExportTetMeshMsh(dir_ / "t.msh", one_, error, &tags, {"wall", "inlet", "vent", "parting_line"}))
        << error;
    // MSH counts from 1, so node 0 is written as 1 and tag 0 becomes physical group 1, while the
    // volume gets 100. An element line reads id, type (2 triangle, 4 tet), number of tags,
    // physical group, elementary entity, then nodes. Triangles come before the tet.
    EXPECT_EQ(ReadText(dir_ / "t.msh"),
              "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n"
              "$PhysicalNames\n5\n2 1 \"wall\"\n2 2 \"inlet\"\n2 3 \"vent\"\n2 4 \"parting_line\"\n"
              "3 100 \"volume\"\n$EndPhysicalNames\n"
              "$Nodes\n4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n$EndNodes\n"
              "$Elements\n5\n"
              "1 2 2 1 1 2 3 4\n2 2 2 2 2 1 4 3\n3 2 2 3 3 1 2 4\n4 2 2 4 4 1 3 2\n"
              "5 4 2 100 100 1 2 3 4\n$EndElements\n");
}

TEST_F(TetExport, MshFallsBackToNumberedNamesAndPlainTags) {
    std::vector<uint8_t> tags(4, kUntaggedFace);
    // Tag 7 lies beyond the four names passed in, so the group is called boundary_7 and numbered 7
    // + 1 = 8. The untagged faces 0 and 1 write nothing, which makes face 2 element 1.
    tags[2] = 7;
    // 0.1 has no exact binary form, so its 17-digit text shows whether coordinates are written
    // with full precision. The fixture is built anew per test, so this change stays here.
    one_.nodes[3] = 0.1;
    std::string error;
    ASSERT_TRUE(ExportTetMeshMsh(dir_ / "seven.msh", one_, error, &tags, {"wall", "inlet", "vent", "parting_line"}));
    const std::string seven = ReadText(dir_ / "seven.msh");
    EXPECT_NE(seven.find("$PhysicalNames\n2\n2 8 \"boundary_7\"\n3 100 \"volume\"\n"), std::string::npos) << seven;
    EXPECT_NE(seven.find("1 2 2 8 8 1 2 4\n"), std::string::npos);
    EXPECT_NE(seven.find("\n2 0.10000000000000001 0 0\n"), std::string::npos);

    ASSERT_TRUE(ExportTetMeshMsh(dir_ / "plain.msh", one_, error, nullptr, {}));
    const std::string plain = ReadText(dir_ / "plain.msh");
    // Without tags there are no named groups, and the tet falls into group 1 instead of 100.
    EXPECT_EQ(plain.find("$PhysicalNames"), std::string::npos);
    EXPECT_NE(plain.find("$Elements\n1\n1 4 2 1 1 1 2 3 4\n$EndElements\n"), std::string::npos);
}

TEST_F(TetExport, EmptyMeshAndBadPathsAreReported) {
    std::string error;
    EXPECT_FALSE(ExportTetMeshVtu(dir_ / "e.vtu", VolumeMesh{}, nullptr, error, nullptr, {}));
    EXPECT_EQ(error, "There is no mesh to export.");
    EXPECT_FALSE(ExportTetMeshMsh(dir_ / "e.msh", VolumeMesh{}, error, nullptr, {}));
    EXPECT_EQ(error, "There is no mesh to export.");
    // The refusal must come before the file is opened, or an empty file would be left behind.
    EXPECT_FALSE(fs::exists(dir_ / "e.vtu"));
    EXPECT_FALSE(fs::exists(dir_ / "e.msh"));
    EXPECT_FALSE(ExportTetMeshMsh(dir_ / "none" / "x.msh", one_, error, nullptr, {}));
    EXPECT_EQ(error, "Could not create the file (the folder does not exist).");
    EXPECT_FALSE(ExportTetMeshVtu(dir_ / "none" / "x.vtu", one_, nullptr, error, nullptr, {}));
    EXPECT_EQ(error, "Could not create the file (the folder does not exist).");
}

TEST_F(TetExport, MeshedCubeExportsMatchTheMesh) {
    const MeshSurface cube = CubeSurface(10);
    MeshJobResult job;
    MeshJobParams params;
    params.targetEdgeLength = 3.0;
    RunTetMesherInProcess(cube, params, job);
    ASSERT_EQ(job.code, 0) << job.message;
    VolumeMesh mesh;
    mesh.nodes = job.xyz;
    mesh.tets = job.tets;
    // The neighbour table has four entries per tet in the same order as the tags, so one index k
    // serves both below.
    mesh.neighbours = TetNeighbours(mesh);
    mesh.tetMinDihedral = TetMinDihedralAngles(mesh);
    // Tag every boundary face as wall.
    std::vector<uint8_t> tags(4 * mesh.TetCount(), kUntaggedFace);
    size_t boundary = 0;
    for (size_t k = 0; k < tags.size(); ++k) {
        if (mesh.neighbours[k] < 0) {
            tags[k] = 0;
            ++boundary;
        }
    }
    // Two independent counts of the boundary have to agree before the cell totals below can rest
    // on this one.
    EXPECT_EQ(boundary, TetMeshQualityReport(mesh.nodes, mesh.tets).boundaryFaceCount);
    std::string error;
    ASSERT_TRUE(ExportTetMeshVtu(dir_ / "cube.vtu", mesh, &mesh.tetMinDihedral, error, &tags, {})) << error;
    const Vtu v = ParseVtu(ReadText(dir_ / "cube.vtu"));
    const size_t T = mesh.TetCount(), P = mesh.NodeCount();
    EXPECT_NE(v.head.find("NumberOfPoints=\"" + std::to_string(P) + "\" NumberOfCells=\"" +
                          std::to_string(T + boundary) + "\""),
              std::string::npos);
    EXPECT_EQ(v.Block<double>(""), mesh.nodes);
    const std::vector<int32_t> conn = v.Block<int32_t>("connectivity");
    ASSERT_EQ(conn.size(), 4 * T + 3 * boundary);
    // Tets come first in connectivity, so the leading 4 * T entries equal the mesh's own list and
    // the triangles follow.
    EXPECT_TRUE(std::equal(mesh.tets.begin(), mesh.tets.end(), conn.begin()));
    const std::vector<float> dihedral = v.Block<float>("min_dihedral_deg");
    // Compares the first T values; the entries for the triangles come after them.
    EXPECT_TRUE(std::equal(mesh.tetMinDihedral.begin(), mesh.tetMinDihedral.end(), dihedral.begin()));

    ASSERT_TRUE(ExportTetMeshMsh(dir_ / "cube.msh", mesh, error, &tags, {"wall"})) << error;
    std::istringstream msh(ReadText(dir_ / "cube.msh"));
    std::string line;
    size_t nodes = 0, elements = 0, triangles = 0, tetLines = 0;
    double volume = 0.0;
    std::vector<double> xyz;
    while (std::getline(msh, line)) {
        if (line == "$Nodes") {
            std::getline(msh, line);
            nodes = std::stoul(line);
            for (size_t i = 0; i < nodes; ++i) {
                std::getline(msh, line);
                std::istringstream in(line);
                size_t id;
                double x, y, z;
                in >> id >> x >> y >> z;
                // Nodes are stored in file order and the id is not used, so element node n is
                // found at index n - 1. This needs $Nodes to come before $Elements.
                xyz.insert(xyz.end(), {x, y, z});
            }
        } else if (line == "$Elements") {
            std::getline(msh, line);
            elements = std::stoul(line);
            for (size_t i = 0; i < elements; ++i) {
                std::getline(msh, line);
                std::istringstream in(line);
                int id, type, ntags, phys, elem;
                in >> id >> type >> ntags >> phys >> elem;
                if (type == 2) {
                    ++triangles;
                    // Wall is tag 0, hence group 1.
                    EXPECT_EQ(phys, 1);
                } else if (type == 4) {
                    ++tetLines;
                    EXPECT_EQ(phys, 100);
                    int n[4];
                    in >> n[0] >> n[1] >> n[2] >> n[3];
                    auto p = [&](int k) { return &xyz[3 * static_cast<size_t>(n[k] - 1)]; };
                    const double* a = p(0);
                    const double* b = p(1);
                    const double* c = p(2);
                    const double* d = p(3);
                    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                    const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
                    const double s[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
                    // Signed volume, so an inverted tet would subtract and the sum would miss the
                    // cube's 10 * 10 * 10 = 1000.
                    volume += (u[0] * (w[1] * s[2] - w[2] * s[1]) - u[1] * (w[0] * s[2] - w[2] * s[0]) +
                               u[2] * (w[0] * s[1] - w[1] * s[0])) / 6.0;
                }
            }
        }
    }
    EXPECT_EQ(nodes, P);
    EXPECT_EQ(xyz, mesh.nodes);  // 17 digits read back exactly
    EXPECT_EQ(elements, T + boundary);
    EXPECT_EQ(triangles, boundary);
    EXPECT_EQ(tetLines, T);
    EXPECT_NEAR(volume, 1000.0, 1e-9 * 1000.0);
}

}  // namespace

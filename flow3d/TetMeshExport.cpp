/*
 * Turns a tet mesh, plus the faces TaggedBoundaryFaces picks out, into a binary VTU or a text MSH
 * file. Both exporters refuse a mesh without tets before a file is opened, and both write through
 * ExportFile, whose Commit decides the result. The VTU path first packs every array into one
 * in-memory blob, noting the byte offset at which each starts, then builds the XML that quotes
 * those offsets, and writes XML, blob and closing tags in that order. The MSH path needs no
 * offsets and hands its lines to the file as it goes.
 */
#include "flow3d/TetMeshExport.h"

#include "geometry/AtomicFile.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>

// AppendBlock copies values byte for byte, while the XML header states byte_order LittleEndian; on
// a big-endian host the two would disagree.
static_assert(std::endian::native == std::endian::little, "the VTU blocks are written in native order");

namespace {

// The shared atomic writer: a failed export keeps the old file.
class ExportFile {
public:
    explicit ExportFile(const std::filesystem::path& path) : file_(path.string()) {}
    bool IsOpen() const { return file_.IsOpen(); }
    void Bytes(const void* data, size_t size) { file_.Write(data, size); }
    void Text(const std::string& s) { file_.Write(s); }
    bool Commit() { return file_.Commit(); }
    std::string Reason() const { return WriteFailureReason(file_.Error()); }

private:
    AtomicFileWriter file_;
};

std::string Int(uint64_t v) { return std::to_string(v); }

// Shortest form that reads back to 17 significant digits, in general notation,
// independent of the locale (as a C++ stream at precision 17 writes it).
std::string Real17(double v) {
    // 17 significant digits with sign, point and a three-digit exponent take at most 24
    // characters, so the conversion cannot run out of room and its error code is not looked at.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::general, 17);
    return std::string(buf, r.ptr);
}

// Appends one raw block: an 8-byte length, matching header_type UInt64, then the values. The
// length does not count itself: three floats give a length of 12 and grow the blob by 20 bytes.
// Callers read blob.size() before the call, since an array's offset must point at its length
// field.
template <typename T>
void AppendBlock(std::vector<char>& blob, const std::vector<T>& values) {
    const uint64_t bytes = values.size() * sizeof(T);
    const size_t at = blob.size();
    blob.resize(at + 8 + bytes);
    std::memcpy(blob.data() + at, &bytes, 8);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (bytes > 0) std::memcpy(blob.data() + at + 8, values.data(), bytes);
}

// Describes one array by its place in the blob. An empty name or null components leaves that
// attribute out, and VTK then assumes one component. The name goes in as it is, so callers escape
// free text first.
std::string DataArray(const char* type, const std::string& name, const char* components, uint64_t offset) {
    std::string s = "        <DataArray type=\"" + std::string(type) + "\"";
    if (!name.empty()) s += " Name=\"" + name + "\"";
    if (components != nullptr) s += " NumberOfComponents=\"" + std::string(components) + "\"";
    s += " format=\"appended\" offset=\"" + Int(offset) + "\"/>\n";
    return s;
}

// Field names go into an XML attribute: escape what would end it.
std::string XmlAttribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

bool ExportTetMeshVtu(const std::filesystem::path& path, const VolumeMesh& mesh,
                      const std::vector<float>* tetMinDihedral, std::string& error,
                      const std::vector<uint8_t>* faceTags, const std::vector<NodeField>& nodeFields) {
    const size_t T = mesh.TetCount();
    if (T == 0) {
        error = "There is no mesh to export.";
        return false;
    }
    // Without usable face tags this is empty, F becomes 0 and the file holds the tets alone.
    const std::vector<TaggedFace> faces = TaggedBoundaryFaces(mesh, faceTags);
    const size_t P = mesh.NodeCount();
    const size_t F = faces.size();
    const size_t C = T + F;

    std::vector<int32_t> connectivity(mesh.tets.begin(), mesh.tets.begin() + static_cast<ptrdiff_t>(4 * T));
    connectivity.reserve(4 * T + 3 * F);
    for (const TaggedFace& f : faces) connectivity.insert(connectivity.end(), f.nodes.begin(), f.nodes.end());
    // VTK wants the end position of each cell in the connectivity list, not its start. Two tets
    // and one triangle give 4, 8, 11.
    std::vector<int32_t> offsets(C);
    for (size_t i = 0; i < T; ++i) offsets[i] = static_cast<int32_t>(4 * (i + 1));
    for (size_t i = 0; i < F; ++i) offsets[T + i] = static_cast<int32_t>(4 * T + 3 * (i + 1));
    // VTK cell type 10 is a tetrahedron and 5 a triangle. Tets fill the first T cells and
    // triangles the rest; every cell array below must keep that order.
    std::vector<uint8_t> types(C, 10);
    std::fill(types.begin() + static_cast<ptrdiff_t>(T), types.end(), uint8_t{5});
    const bool writeDihedral = tetMinDihedral != nullptr && tetMinDihedral->size() == T;
    const bool writeBoundary = F > 0;

    std::vector<char> blob;
    std::vector<double> points(mesh.nodes.begin(), mesh.nodes.begin() + static_cast<ptrdiff_t>(3 * P));
    const uint64_t pointsOffset = blob.size();
    AppendBlock(blob, points);
    const uint64_t connectivityOffset = blob.size();
    AppendBlock(blob, connectivity);
    const uint64_t offsetsOffset = blob.size();
    AppendBlock(blob, offsets);
    const uint64_t typesOffset = blob.size();
    AppendBlock(blob, types);
    uint64_t dihedralOffset = 0, boundaryOffset = 0;
    if (writeDihedral) {
        std::vector<float> values(*tetMinDihedral);
        // Cell data needs a value for every cell, so the triangles get -1, which no angle can be.
        values.resize(C, -1.0f);
        dihedralOffset = blob.size();
        AppendBlock(blob, values);
    }
    if (writeBoundary) {
        // The reverse of the dihedral padding: tets hold -1, and only the triangle cells carry a
        // tag.
        std::vector<int32_t> values(C, -1);
        for (size_t i = 0; i < F; ++i) values[T + i] = faces[i].tag;
        boundaryOffset = blob.size();
        AppendBlock(blob, values);
    }
    std::vector<std::pair<std::string, uint64_t>> written;
    for (const NodeField& field : nodeFields) {
        // Skipped fields never enter `written`, so the XML lists exactly the arrays that are in
        // the blob, each P values long.
        if (field.values == nullptr || field.values->size() != P) continue;
        written.emplace_back(field.name, blob.size());
        AppendBlock(blob, *field.values);
    }

    std::string text = "<?xml version=\"1.0\"?>\n";
    text += "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n";
    text += "  <UnstructuredGrid>\n";
    text += "    <Piece NumberOfPoints=\"" + Int(P) + "\" NumberOfCells=\"" + Int(C) + "\">\n";
    text += "      <Points>\n";
    text += DataArray("Float64", "", "3", pointsOffset);
    text += "      </Points>\n";
    text += "      <Cells>\n";
    text += DataArray("Int32", "connectivity", nullptr, connectivityOffset);
    text += DataArray("Int32", "offsets", nullptr, offsetsOffset);
    text += DataArray("UInt8", "types", nullptr, typesOffset);
    text += "      </Cells>\n";
    if (writeDihedral || writeBoundary) {
        // The Scalars attribute selects the active array by name, so it must match the name given
        // to DataArray on the next line.
        text += writeDihedral ? "      <CellData Scalars=\"min_dihedral_deg\">\n" : "      <CellData>\n";
        if (writeDihedral) text += DataArray("Float32", "min_dihedral_deg", nullptr, dihedralOffset);
        if (writeBoundary) text += DataArray("Int32", "boundary", nullptr, boundaryOffset);
        text += "      </CellData>\n";
    }
    if (!written.empty()) {
        text += "      <PointData>\n";
        for (const auto& [name, offset] : written) text += DataArray("Float32", XmlAttribute(name), nullptr, offset);
        text += "      </PointData>\n";
    }
    text += "    </Piece>\n";
    text += "  </UnstructuredGrid>\n";
    text += "  <AppendedData encoding=\"raw\">\n";
    // The underscore marks the start of the raw data, and offsets count from the byte after it.
    // Nothing, not even a newline, may come between it and the blob.
    text += "   _";

    ExportFile file(path);
    if (!file.IsOpen()) {
        error = "Could not create the file (" + file.Reason() + ").";
        return false;
    }
    file.Text(text);
    file.Bytes(blob.data(), blob.size());
    file.Text("\n  </AppendedData>\n</VTKFile>\n");
    if (!file.Commit()) {
        error = "Could not write the file (" + file.Reason() + ").";
        return false;
    }
    return true;
}

bool ExportTetMeshMsh(const std::filesystem::path& path, const VolumeMesh& mesh, std::string& error,
                      const std::vector<uint8_t>* faceTags, const std::vector<std::string>& regionNames) {
    const size_t T = mesh.TetCount();
    if (T == 0) {
        error = "There is no mesh to export.";
        return false;
    }
    const std::vector<TaggedFace> faces = TaggedBoundaryFaces(mesh, faceTags);
    ExportFile file(path);
    if (!file.IsOpen()) {
        error = "Could not create the file (" + file.Reason() + ").";
        return false;
    }
    const size_t P = mesh.NodeCount();
    const size_t F = faces.size();
    std::string out = "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n";
    if (F > 0) {
        // The set yields each tag in use once, in ascending order; the count written is one higher
        // for the volume entry.
        std::set<int> tags;
        for (const TaggedFace& f : faces) tags.insert(f.tag);
        out += "$PhysicalNames\n" + Int(tags.size() + 1) + "\n";
        for (int t : tags) {
            const std::string name =
                static_cast<size_t>(t) < regionNames.size() ? regionNames[static_cast<size_t>(t)] : "boundary_" + Int(static_cast<uint64_t>(t));
            // The leading 2 is the dimension. Tags are shifted by one because Gmsh takes physical
            // number 0 as no group, so tag 0 becomes group 1. The element lines apply the same
            // shift.
            out += "2 " + Int(static_cast<uint64_t>(t + 1)) + " \"" + name + "\"\n";
        }
        out += "3 100 \"volume\"\n$EndPhysicalNames\n";
    }
    out += "$Nodes\n" + Int(P) + "\n";
    file.Text(out);
    for (size_t i = 0; i < P; ++i) {
        std::string line = Int(i + 1);
        for (int k = 0; k < 3; ++k) line += " " + Real17(mesh.nodes[3 * i + static_cast<size_t>(k)]);
        line += "\n";
        file.Text(line);
    }
    file.Text("$EndNodes\n$Elements\n" + Int(T + F) + "\n");
    // Element numbers run on across both loops: triangles take 1 to F, tets F + 1 to F + T.
    size_t number = 1;
    for (const TaggedFace& f : faces) {
        const std::string tag = Int(static_cast<uint64_t>(f.tag) + 1);
        // After the number come element type 2 (three-node triangle), the count of tags, and the
        // tag as both physical and elementary entity. A first face tagged 1 on nodes 0, 4, 7 reads
        // "1 2 2 2 2 1 5 8", as MSH nodes count from 1.
        std::string line = Int(number++) + " 2 2 " + tag + " " + tag;
        for (int32_t n : f.nodes) line += " " + Int(static_cast<uint64_t>(n) + 1);
        file.Text(line + "\n");
    }
    // 100 is the volume group declared under $PhysicalNames; with no faces that section is absent
    // and the tets go into an unnamed group 1.
    const char* volumeTag = F > 0 ? "100" : "1";
    for (size_t t = 0; t < T; ++t) {
        // Element type 4 is the four-node tetrahedron; its nodes keep the mesh's order, and with
        // it the orientation.
        std::string line = Int(number++) + " 4 2 " + volumeTag + " " + volumeTag;
        for (int k = 0; k < 4; ++k) line += " " + Int(static_cast<uint64_t>(mesh.tets[4 * t + static_cast<size_t>(k)]) + 1);
        file.Text(line + "\n");
    }
    file.Text("$EndElements\n");
    if (!file.Commit()) {
        error = "Could not write the file (" + file.Reason() + ").";
        return false;
    }
    return true;
}

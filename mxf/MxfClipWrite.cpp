// The clip XML the export writes: a P2Main document of version 3.1 built from a clip's value map,
// with the clip metadata either copied from the clip the export replaces or made new.
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "MxfClip.h"
#include "XmlText.h"
#include "winapi/clock.h"

namespace {

constexpr const char* XmlSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
// At most this many Audio elements: P2 clips carry up to 16 channels.
constexpr int MaxAudioElements = 16;

// A null text gives an empty string, so callers may pass a possibly null TCHAR pointer without
// checking it first.
std::string Utf8(const TCHAR* text) {
    return text ? OrvToUtf8(text) : std::string();
}

// Formats the current UTC time from GetSystemTime as fixed-width fields with the literal offset
// +00:00, so the text always reads as UTC whatever the local zone is.
std::string UtcTimeText() {
    SYSTEMTIME t{};
    GetSystemTime(&t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return text;
}

// Copies a clip's ClipMetadata element by element, resolving each name's namespace from the
// declarations in scope, within the copy's bounds.
class MetadataCopy {
public:
    // Walking up from the parent collects the ancestors nearest-first, and the reverse loop
    // declares them from the root down. The nearest declaration of a prefix therefore sits last in
    // m_bindings, which is where Resolve looks first. The walk stops at the document node, because
    // that node is not an element.
    explicit MetadataCopy(const pugi::xml_node& source) {
        // The declarations above the copied element count, nearest first: gathered from the root
        // down so that a nearer one is found first from the back.
        std::vector<pugi::xml_node> ancestors;
        for (pugi::xml_node n = source.parent(); n && n.type() == pugi::node_element; n = n.parent())
            ancestors.push_back(n);
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
            Declare(*it);
    }

    // The copied element itself is depth 1, which matches how MaxCopiedDepth counts.
    pugi::xml_node Copy(const pugi::xml_node& source, pugi::xml_node parent) {
        return CopyElement(source, parent, 1);
    }

private:
    // Adds the namespace declarations of element; false once there are too many to look through.
    bool Declare(const pugi::xml_node& element) {
        // Only xmlns and xmlns:p attributes are bindings, and the default one is stored under the
        // empty prefix. Reaching MaxCopiedNamespaces sets m_full, which ends the whole copy, not
        // only this element.
        for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
            const std::string name = a.name();
            if (name != "xmlns" && name.rfind("xmlns:", 0) != 0)
                continue;
            if (m_bindings.size() >= MaxCopiedNamespaces) {
                m_full = true;
                return false;
            }
            m_bindings.emplace_back(name == "xmlns" ? std::string() : name.substr(6), a.value());
        }
        return true;
    }

    // The namespace a prefix names where the bindings stand; false when nothing binds it.
    bool Resolve(const std::string& prefix, std::string& uri) const {
        // Searching from the back lets an inner declaration shadow an outer one. A prefix nothing
        // binds fails, so the element is left out. An empty prefix with no default declared means
        // no namespace.
        for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it)
            if (it->first == prefix) {
                uri = it->second;
                return true;
            }
        if (!prefix.empty())
            return false;
        uri.clear(); // no default declared: no namespace
        return true;
    }

    // All or nothing, and sticky: once a bound would be passed, m_full stays set and every later
    // call fails. For example, at 4095 nodes Spend(1, n) brings the count to 4096, and the next
    // Spend(1, n) fails.
    bool Spend(size_t nodes, size_t bytes) {
        if (m_full || m_nodes + nodes > MaxCopiedNodes || m_bytes + bytes > MaxCopiedBytes) {
            m_full = true;
            return false;
        }
        m_nodes += nodes;
        m_bytes += bytes;
        return true;
    }

    // Going too deep answers an empty node without setting m_full, so shallower siblings are still
    // copied. The binding count is restored even when Declare fails, so this element's
    // declarations never leak into its siblings.
    pugi::xml_node CopyElement(const pugi::xml_node& source, pugi::xml_node parent, int depth) {
        if (m_full || depth > MaxCopiedDepth || source.type() != pugi::node_element)
            return {};
        const size_t scope = m_bindings.size();
        pugi::xml_node copy;
        if (Declare(source))
            copy = CopyWithin(source, parent, depth);
        m_bindings.resize(scope);
        return copy;
    }

    pugi::xml_node CopyWithin(const pugi::xml_node& source, pugi::xml_node parent, int depth) {
        const std::string name = source.name();
        // The name splits at its first colon; for example "p:Shoot" gives prefix "p" and local
        // "Shoot". The copy is appended under the local name alone, so it falls into the new
        // root's default namespace. An element in no namespace, or in any namespace beginning with
        // the stem, is kept. A rejected element appends nothing, so its whole subtree is left out.
        const size_t colon = name.find(':');
        const std::string prefix = colon == std::string::npos ? std::string() : name.substr(0, colon);
        const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
        std::string uri;
        if (!Resolve(prefix, uri) || (!uri.empty() && uri.rfind(ClipMetadataNamespaceStem, 0) != 0) ||
            !IsXmlLocalName(local) || !Spend(1, local.size()))
            return {};
        pugi::xml_node copy = parent.append_child(local.c_str());
        for (pugi::xml_attribute a = source.first_attribute(); a; a = a.next_attribute()) {
            // An attribute without a prefix is in no namespace; a prefixed one (xml:, xsi:, xmlns:,
            // another vendor's) is not the clip's.
            const std::string attribute = a.name();
            // xmlns is a declaration, not data, and is never copied.
            if (attribute == "xmlns" || !IsXmlLocalName(attribute))
                continue;
            const std::string value = XmlCharacters(a.value());
            // When an attribute name is already on the copy, the first one is kept. A failed Spend
            // also sets m_full, so every later attribute fails as well.
            if (copy.attribute(attribute.c_str()) || !Spend(0, attribute.size() + value.size()))
                continue;
            copy.append_attribute(attribute.c_str()).set_value(value.c_str());
        }
        // The loop stops as soon as m_full is set. Comments and processing instructions match
        // neither branch and are dropped. CDATA becomes ordinary text, escaped when the document
        // is saved.
        for (pugi::xml_node child = source.first_child(); child && !m_full; child = child.next_sibling()) {
            if (child.type() == pugi::node_element) {
                CopyElement(child, copy, depth + 1);
            } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                const std::string text = XmlCharacters(child.value());
                if (Spend(1, text.size()))
                    copy.append_child(pugi::node_pcdata).set_value(text.c_str());
            }
        }
        return copy;
    }

    std::vector<std::pair<std::string, std::string>> m_bindings;
    size_t m_nodes = 0;
    size_t m_bytes = 0;
    bool m_full = false;
};

} // namespace

// A new MetadataCopy per call starts its counts, bindings and m_full from zero.
pugi::xml_node CopyClipMetadataElement(const pugi::xml_node& source, pugi::xml_node parent) {
    if (!source || source.type() != pugi::node_element || !parent)
        return {};
    return MetadataCopy(source).Copy(source, parent);
}

// The map is looked up by the TCHAR name, while the element takes the UTF-8 form of that name. A
// name missing from the map still writes an empty element. A non-null but empty text also gives an
// empty element rather than a map lookup.
pugi::xml_node CMxfClip::AddValueElement(pugi::xml_node parent, const TCHAR* name, const TCHAR* text) {
    const std::string element = Utf8(name);
    pugi::xml_node node = parent.append_child(element.c_str());
    const std::string value = text ? Utf8(text) : OrvToUtf8(GetValue(name).GetText());
    node.text().set(XmlCharacters(value).c_str());
    return node;
}

bool CMxfClip::WriteClipMetadataXml(const TCHAR* userClipName, const pugi::xml_node& clipMetadata,
                                    const pugi::xml_node& /*relation*/, bool dropFrameApplies, bool dropFrame,
                                    int audioChannels, const TCHAR* now) {
    // Only the document is rebuilt; m_values is left untouched and feeds every AddValueElement
    // below.
    m_document.reset();
    pugi::xml_node declaration = m_document.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("UTF-8");
    declaration.append_attribute("standalone").set_value("no");
    m_root = m_document.append_child("P2Main");
    m_root.append_attribute("xmlns:xsi").set_value(XmlSchemaInstance);
    // This default namespace covers every unprefixed element below it, the copied metadata
    // included.
    m_root.append_attribute("xmlns").set_value(ClipMetadataNamespaceV31);

    pugi::xml_node content = m_root.append_child("ClipContent");
    // These four are always written, empty when the map lacks them.
    for (const TCHAR* name : {_T("ClipName"), _T("GlobalClipID"), _T("Duration"), _T("EditUnit")})
        AddValueElement(content, name);
    pugi::xml_node essence = content.append_child("EssenceList");
    pugi::xml_node video = essence.append_child("Video");
    video.append_attribute("ValidAudioFlag").set_value("false");
    AddValueElement(video, _T("VideoFormat"), _T("MXF"));
    pugi::xml_node codec = AddValueElement(video, _T("Codec"));
    // The Codec element is always written; its Class attribute appears only when the map holds
    // Class.
    if (m_values.Contains(_T("Class")))
        codec.append_attribute("Class").set_value(
            XmlCharacters(OrvToUtf8(GetValue(_T("Class")).GetText())).c_str());
    pugi::xml_node frameRate = AddValueElement(video, _T("FrameRate"));
    if (dropFrameApplies)
        frameRate.append_attribute("DropFrameFlag").set_value(dropFrame ? "true" : "false");
    AddValueElement(video, _T("StartTimecode"));
    // These are written only when the map holds them.
    for (const TCHAR* name : {_T("StartBinaryGroup"), _T("Pulldown"), _T("AspectRatio")})
        if (m_values.Contains(name))
            AddValueElement(video, name);
    pugi::xml_node videoIndex = video.append_child("VideoIndex");
    AddValueElement(videoIndex, _T("StartByteOffset"), _T("32768"));
    AddValueElement(videoIndex, _T("DataSize"), GetValue(_T("DataSizeVideo")).GetText());
    // Every channel shares this one size, read once before the loop.
    const ORVString audioSize = GetValue(_T("DataSizeAudio"));
    // The loop is bounded by both counts: audioChannels 20 gives 16 Audio elements, and 0 or a
    // negative count gives none.
    for (int channel = 0; channel < audioChannels && channel < MaxAudioElements; ++channel) {
        pugi::xml_node audio = essence.append_child("Audio");
        AddValueElement(audio, _T("AudioFormat"), _T("MXF"));
        AddValueElement(audio, _T("SamplingRate"), _T("48000"));
        AddValueElement(audio, _T("BitsPerSample"), _T("16"));
        pugi::xml_node audioIndex = audio.append_child("AudioIndex");
        AddValueElement(audioIndex, _T("StartByteOffset"), _T("32768"));
        AddValueElement(audioIndex, _T("DataSize"), audioSize.GetText());
    }

    // The source's metadata is kept when it has any: the clip is the same material, re-rendered.
    if (clipMetadata && clipMetadata.first_child()) {
        // The copy lands in ClipContent after EssenceList. It is kept only if something survived
        // the filtering inside it; otherwise it is removed and fresh metadata is written in its
        // place.
        pugi::xml_node copy = CopyClipMetadataElement(clipMetadata, content);
        if (copy && copy.first_child())
            return true;
        content.remove_child(copy);
    }
    // One time text fills all four date elements, so they agree to the second.
    const std::string time = now && now[0] ? Utf8(now) : UtcTimeText();
    const OrvText timeText = OrvFromUtf8(time);
    pugi::xml_node metadata = content.append_child("ClipMetadata");
    // A null userClipName becomes an explicit empty text, which keeps AddValueElement from looking
    // the name up in the map.
    AddValueElement(metadata, _T("UserClipName"), userClipName ? userClipName : _T(""));
    AddValueElement(metadata, _T("DataSource"), _T("SHOOTING"));
    pugi::xml_node access = metadata.append_child("Access");
    AddValueElement(access, _T("CreationDate"), timeText.c_str());
    AddValueElement(access, _T("LastUpdateDate"), timeText.c_str());
    pugi::xml_node shoot = metadata.append_child("Shoot");
    AddValueElement(shoot, _T("StartDate"), timeText.c_str());
    AddValueElement(shoot, _T("EndDate"), timeText.c_str());
    pugi::xml_node thumbnail = metadata.append_child("Thumbnail");
    AddValueElement(thumbnail, _T("FrameOffset"), _T("0"));
    AddValueElement(thumbnail, _T("ThumbnailFormat"), _T("BMP"));
    AddValueElement(thumbnail, _T("Width"), _T("80"));
    AddValueElement(thumbnail, _T("Height"), _T("60"));
    return true;
}

std::string CMxfClip::DocumentText() const {
    std::ostringstream out;
    // Two-blank indentation in UTF-8; the declaration node appended above is written as the first
    // line.
    m_document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

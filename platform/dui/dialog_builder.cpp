/*
 * Turns layout XML into a tree of controls: the text is parsed with pugixml, each element is made
 * into a control, its attributes are handed to the control in document order, and its element
 * children are built the same way below it. Under a "Window" root, the window's attributes and
 * fonts go to the paint manager, and the first child element that makes a control becomes the
 * tree's root. Failures leave a message in error_ and answer nullptr; on success the caller owns
 * the returned tree.
 */
#include "platform/dui/dialog_builder.h"

#include "platform/dui/video_preview.h"
#include "platform/dui/combo.h"
#include "platform/dui/containers.h"
#include "platform/dui/controls.h"
#include "platform/dui/dui_text.h"
#include "platform/dui/gif_anim.h"
#include "platform/dui/menu.h"
#include "platform/dui/paint_manager.h"

#include <pugixml.hpp>

namespace dui {

namespace {

// pugixml may hand back a null name or value, so null is read as the empty string.
std::wstring Wide(const char* text) {
    return FromUtf8(text != nullptr ? text : "");
}

CControlUI* BuildControl(const pugi::xml_node& node, IDialogBuilderCallback* callback);

// Text, comment and other non-element nodes are skipped. A built child is owned by its container
// once Add accepts it. Under a control that is not a container, or when Add refuses, the child and
// everything below it is built and then deleted, so such a subtree is dropped.
void BuildChildren(const pugi::xml_node& node, CControlUI* control,
                   IDialogBuilderCallback* callback) {
    auto* container = dynamic_cast<CContainerUI*>(control);
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        CControlUI* built = BuildControl(child, callback);
        if (built == nullptr) {
            continue;
        }
        if (container == nullptr || !container->Add(built)) {
            delete built;
        }
    }
}

// The kit's own classes are looked up first, so the callback is asked only for names the kit does
// not know and cannot replace a built-in one. The recursion goes as deep as the XML nesting.
CControlUI* BuildControl(const pugi::xml_node& node, IDialogBuilderCallback* callback) {
    const std::wstring element = Wide(node.name());
    CControlUI* control = CreateBuiltinControl(element);
    if (control == nullptr && callback != nullptr) {
        control = callback->CreateControl(element);
    }
    if (control == nullptr) {
        // An element the kit does not know is left out, as are its children.
        return nullptr;
    }
    // Attributes are set before any child exists, so a control's own settings are in place when
    // its children are added.
    for (const pugi::xml_attribute& attribute : node.attributes()) {
        control->SetAttribute(Wide(attribute.name()), Wide(attribute.value()));
    }
    BuildChildren(node, control, callback);
    return control;
}

// Attributes other than the five named here are ignored. Only the exact text "true" turns "shaped"
// on. Fonts are read only from "Font" children of the window: without a size they are 12, without
// an id they are 0, and without a name the family is empty.
void ApplyWindowAttributes(const pugi::xml_node& window, CPaintManagerUI* manager) {
    for (const pugi::xml_attribute& attribute : window.attributes()) {
        const std::wstring name = Wide(attribute.name());
        const std::wstring value = Wide(attribute.value());
        if (name == L"size") {
            const SIZE size = ParseSize(value);
            manager->SetInitSize(static_cast<int>(size.cx), static_cast<int>(size.cy));
        } else if (name == L"caption") {
            manager->SetCaptionRect(ParseRect(value));
        } else if (name == L"sizebox") {
            manager->SetSizeBox(ParseRect(value));
        } else if (name == L"roundcorner") {
            manager->SetRoundCorner(ParseSize(value));
        } else if (name == L"shaped") {
            manager->SetShaped(value == L"true");
        }
    }
    for (const pugi::xml_node& font : window.children("Font")) {
        FontInfo info;
        info.family = Wide(font.attribute("name").value());
        info.size = font.attribute("size").as_int(12);
        info.bold = font.attribute("bold").as_bool(false);
        info.underline = font.attribute("underline").as_bool(false);
        info.italic = font.attribute("italic").as_bool(false);
        manager->AddFont(font.attribute("id").as_int(0), info,
                         font.attribute("default").as_bool(false));
    }
}

} // namespace

// Names are matched exactly and with case, so "button" gives nullptr. The caller owns the new
// control.
CControlUI* CreateBuiltinControl(const std::wstring& element) {
    if (element == L"Control") {
        return new CControlUI;
    }
    if (element == L"Container") {
        return new CContainerUI;
    }
    if (element == L"VerticalLayout") {
        return new CVerticalLayoutUI;
    }
    if (element == L"HorizontalLayout") {
        return new CHorizontalLayoutUI;
    }
    if (element == L"TabLayout") {
        return new CTabLayoutUI;
    }
    if (element == L"Label") {
        return new CLabelUI;
    }
    if (element == L"Text") {
        return new CTextUI;
    }
    if (element == L"Button") {
        return new CButtonUI;
    }
    if (element == L"Option") {
        return new COptionUI;
    }
    if (element == L"CheckBox") {
        return new CCheckBoxUI;
    }
    if (element == L"Edit") {
        return new CEditUI;
    }
    if (element == L"Progress") {
        return new CProgressUI;
    }
    if (element == L"List") {
        return new CListUI;
    }
    if (element == L"ListContainerElement") {
        return new CListContainerElementUI;
    }
    if (element == L"Combo") {
        return new CComboUI;
    }
    if (element == L"ListLabelElement") {
        return new CListLabelElementUI;
    }
    if (element == L"GifAnim") {
        return new CGifAnimUI;
    }
    if (element == L"Menu") {
        return new CMenuUI;
    }
    if (element == L"MenuElement") {
        return new CMenuElementUI;
    }
    if (element == L"VideoPreview") {
        return new CVideoPreviewUI();
    }
    if (element == L"NativeHost") {
        return new CNativeHostUI;
    }
    return nullptr;
}

CControlUI* CDialogBuilder::Create(const std::wstring& file, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, CControlUI* parent) {
    std::string xml;
    // error_ keeps the last failure's text; a later success does not clear it.
    if (!CPaintManagerUI::ReadResourceFile(file, &xml)) {
        error_ = "layout file not found in the resource zip: " + ToUtf8(file);
        return nullptr;
    }
    return CreateFromText(xml, callback, manager, parent);
}

CControlUI* CDialogBuilder::CreateFromText(const std::string& xml, IDialogBuilderCallback* callback,
                                           CPaintManagerUI* manager, CControlUI* parent) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
    if (!parsed) {
        error_ = std::string("layout is not well-formed: ") + parsed.description();
        return nullptr;
    }
    pugi::xml_node top = document.document_element();
    if (!top) {
        error_ = "layout is empty";
        return nullptr;
    }
    CControlUI* root = nullptr;
    // Under "Window", children named Font, Default or Image are window resources, not controls.
    // Elements the kit cannot make are passed over until one builds, and any sibling after the
    // root is never built.
    if (std::string(top.name()) == "Window") {
        if (manager != nullptr) {
            ApplyWindowAttributes(top, manager);
        }
        for (const pugi::xml_node& child : top.children()) {
            const std::string name = child.name();
            if (child.type() != pugi::node_element || name == "Font" || name == "Default" ||
                name == "Image") {
                continue;
            }
            root = BuildControl(child, callback);
            if (root != nullptr) {
                break;
            }
        }
    } else {
        root = BuildControl(top, callback);
    }
    if (root == nullptr) {
        error_ = "layout holds no control";
        return nullptr;
    }
    // The manager and parent are attached only after the whole tree is built, so every control is
    // built without one.
    if (manager != nullptr) {
        root->SetManager(manager, parent);
    }
    return root;
}

} // namespace dui

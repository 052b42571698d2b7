// The answer document and the request readers; the answer bodies are built
// in the BackendProtocol*.cpp files beside this one.
#include "webui/BackendProtocol.h"

#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "reports/Feedback.h"

namespace {

TiXmlElement* commandOf(TiXmlElement* request)
{
    return tinybind::getChild(tinybind::ElementHandle(request), "command").element;
}

}  // namespace

bool BackendProtocol::ProductSelection::operator==(const ProductSelection& other) const
{
    return id == other.id && release_id == other.release_id && installation_type == other.installation_type &&
           customize == other.customize;
}

bool BackendProtocol::ComponentSelection::operator==(const ComponentSelection& other) const
{
    // Vectors compare element by element, so the same names in another order count as a different
    // selection.
    return product_id == other.product_id && install_names == other.install_names &&
           remove_names == other.remove_names;
}

BackendProtocol::BackendProtocol(const std::string& defaultUpdateServer_)
    : defaultUpdateServer(defaultUpdateServer_)
{
}

// The members go in reverse order of declaration: warnings, then the answer.
BackendProtocol::~BackendProtocol() {}

// Must run before the getters and the send methods, which throw without a document. The new
// document replaces the old one once it is complete, so pointers into the previous answer are dead
// afterwards. Warnings still waiting are kept and go into the new answer if its status and body
// allow it.
void BackendProtocol::newAnswer()
{
    std::unique_ptr<TiXmlDocument> document(new TiXmlDocument);
    document->LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    TiXmlElement* root = new TiXmlElement("quillomat");
    root->SetAttribute("status", "ok");
    document->LinkEndChild(root);
    answer = std::move(document);
}

// Waiting warnings are written at this last moment, when status and body are settled. A second
// call adds nothing twice, because the list is emptied once written.
TiXmlDocument& BackendProtocol::getAnswer()
{
    if (!answer)
        throw INTERNAL_ERROR() << "BackendProtocol: no answer document";
    writeWarnings();
    return *answer;
}

TiXmlElement* BackendProtocol::getRoot()
{
    if (!answer || !answer->RootElement())
        throw INTERNAL_ERROR() << "BackendProtocol: no answer document";
    return answer->RootElement();
}

void BackendProtocol::writeWarnings()
{
    if (warnings.empty())
        return;
    TiXmlElement* root = getRoot();
    const char* status = root->Attribute("status");
    std::string state = status ? status : "";
    // Status "error", "bad_page" or a self-upgrade status must reach the page unchanged, so the
    // warnings stay in the list for a later answer.
    if (state != "ok" && state != "warning")
        return;
    // These bodies hold warnings back as well. For "page" the reason shows in askCurrentPage,
    // which accepts status "ok" alone: a change to "warning" would send the user to the summary
    // page.
    if (const TiXmlElement* body = root->FirstChildElement()) {
        std::string name = body->Value();
        if (name == "page" || name == "data" || name == "log")
            return;
    }
    // Appended after the body, so the body stays the first child that callBackend returns. A body
    // with two warnings becomes body, warning, warning under status "warning".
    for (const std::string& text : warnings)
        appendTextElement(root, "warning", text);
    warnings.clear();
    root->SetAttribute("status", "warning");
}

void BackendProtocol::addWarning(const std::string& text)
{
    warnings.push_back(text);
}

void BackendProtocol::addAnswerWarning(const std::string& text)
{
    // Called for its check alone: it throws when there is no answer for the warning to belong to.
    getRoot();
    warnings.push_back(text);
}

void BackendProtocol::sendError(const std::string& message, const std::string& className)
{
    Log::stream(3, true) << "BackendProtocol::sendError: " << message;
    TiXmlElement* root = getRoot();
    root->SetAttribute("status", "error");
    root->SetAttribute("error_message", message);
    root->SetAttribute("error_class", className);
}

// Changes the status alone. callBackend hands such a status to its caller with a null element
// instead of raising an error.
void BackendProtocol::sendPrepareSelfUpgrade()
{
    getRoot()->SetAttribute("status", "prepare_self_upgrade");
}

void BackendProtocol::sendStartSelfUpgrade()
{
    getRoot()->SetAttribute("status", "start_self_upgrade");
}

std::string BackendProtocol::parseSetLocale(TiXmlElement* request)
{
    tinybind::ElementHandle handle(request);
    // The search moves handle to the child it finds; a null element afterwards means failure, and
    // handle.reason then says why.
    tinybind::findChildWithAttribute(handle, "locale");
    if (!handle.element)
        throw error(ERR_INTERNAL, 1, 1, 3) << "Invalid 'set_locale' request: " << handle.reason;
    return tinybind::getAttributeOrEmpty(handle.element, "name");
}

int BackendProtocol::parseLogRequest(TiXmlElement* request)
{
    std::string size = tinybind::getAttributeOrEmpty(commandOf(request), "size");
    // A missing attribute and an empty one look the same here, and both are refused before
    // parseNumber sees them.
    if (size.empty())
        throw INTERNAL_ERROR() << "BackendProtocol: 'get_log' without a size";
    return parseNumber(size);
}

BackendProtocol::ProductIconRequest BackendProtocol::parseProductIconRequest(TiXmlElement* request)
{
    TiXmlElement* command = commandOf(request);
    ProductIconRequest icon;
    icon.product_id = tinybind::getAttributeOrEmpty(command, "prod_id");
    icon.enabled = tinybind::getBoolAttribute(command, "enabled");
    return icon;
}

std::vector<BackendProtocol::ProductSelection> BackendProtocol::parseProductSelection(TiXmlElement* request)
{
    TiXmlElement* products = tinybind::getChild(tinybind::ElementHandle(request), "products").element;
    // Reading the selection has this side effect: the feedback state changes when the attribute is
    // present and stays as it was when it is absent.
    if (products->Attribute("customer_feedback_enabled"))
        setFeedbackState(tinybind::getBoolAttribute(products, "customer_feedback_enabled"));
    std::vector<ProductSelection> list;
    for (TiXmlElement* product = products->FirstChildElement("product"); product;
         product = product->NextSiblingElement("product")) {
        ProductSelection selection;
        selection.id = tinybind::getAttributeOrEmpty(product, "id");
        selection.release_id = tinybind::getAttributeOrEmpty(product, "release_id");
        selection.installation_type = tinybind::getAttributeOrEmpty(product, "installation_type");
        if (product->Attribute("customize"))
            selection.customize = tinybind::getBoolAttribute(product, "customize");
        list.push_back(selection);
    }
    return list;
}

std::vector<BackendProtocol::ComponentSelection> BackendProtocol::parseComponentSelection(TiXmlElement* request)
{
    TiXmlElement* products = tinybind::getChild(tinybind::ElementHandle(request), "products").element;
    std::vector<ComponentSelection> list;
    for (TiXmlElement* product = products->FirstChildElement("product"); product;
         product = product->NextSiblingElement("product")) {
        ComponentSelection selection;
        selection.product_id = tinybind::getAttributeOrEmpty(product, "id");
        TiXmlElement* components = tinybind::getChild(tinybind::ElementHandle(product), "components").element;
        for (TiXmlElement* component = components->FirstChildElement("component"); component;
             component = component->NextSiblingElement("component")) {
            // With a as "install", b as "remove" and c in some other state, install_names holds a,
            // remove_names holds b, and c is just logged. A product without any change is still
            // returned, with both lists empty.
            std::string id = tinybind::getAttributeOrEmpty(component, "id");
            std::string state = tinybind::getAttributeOrEmpty(component, "state");
            if (state == "install")
                selection.install_names.push_back(id);
            else if (state == "remove")
                selection.remove_names.push_back(id);
            else
                Log::stream(3, true) << "DEBUG: BackendProtocol::parseComponentSelection : ignored state (" << state
                                     << ") of component " << id;
        }
        list.push_back(selection);
    }
    return list;
}

BackendProtocol::ComponentParams BackendProtocol::parseComponentParams(TiXmlElement* request)
{
    TiXmlElement* products = request->FirstChildElement("products");
    if (!products)
        throw INTERNAL_ERROR() << "BackendProtocol: 'set_component_params' without products";
    ComponentParams params;
    for (TiXmlElement* product = products->FirstChildElement("product"); product;
         product = product->NextSiblingElement("product")) {
        std::string productId = tinybind::getAttributeOrEmpty(product, "id");
        TiXmlElement* settings = product->FirstChildElement("settings");
        if (!settings)
            throw INTERNAL_ERROR() << "BackendProtocol: product '" << productId << "' without settings";
        // An entry for the product appears with its first setting, so a product with empty
        // settings is missing from the map. A repeated id overwrites: a=1 followed by a=2 leaves
        // 2. Product elements sharing an id are merged.
        for (TiXmlElement* setting = settings->FirstChildElement("setting"); setting;
             setting = setting->NextSiblingElement("setting"))
            params[productId][tinybind::getAttributeOrEmpty(setting, "id")] =
                tinybind::getAttributeOrEmpty(setting, "value");
    }
    return params;
}

bool BackendProtocol::parseConfirmReinstallOldPatch(TiXmlElement* request, bool& confirm)
{
    TiXmlElement* element = request->FirstChildElement("reinstall_old_patch");
    // confirm is left untouched when the element is absent, so the caller has to look at the
    // result first.
    if (!element)
        return false;
    confirm = parseBool(tinybind::getAttributeOrEmpty(element, "confirm"));
    return true;
}

void BackendProtocol::sendCurrentPage(const std::string& page, bool jobRunning)
{
    TiXmlElement* element = new TiXmlElement("page");
    element->SetAttribute("id", page);
    // Written just for true; askCurrentPage reads a missing attribute as false.
    if (jobRunning)
        element->SetAttribute("job_running", "true");
    getRoot()->LinkEndChild(element);
}

void BackendProtocol::sendBadPage(const std::string& page)
{
    // This status makes callBackend redirect. It then asks for the current page anew and does not
    // use the element added here.
    getRoot()->SetAttribute("status", "bad_page");
    sendCurrentPage(page);
}

void BackendProtocol::sendLog(const std::string& text)
{
    appendTextElement(getRoot(), "log", text);
}

void BackendProtocol::sendData(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
        throw INTERNAL_ERROR() << "BackendProtocol: no data to send";
    std::string text;
    encodeBase64(bytes.data(), bytes.data() + bytes.size(), text);
    TiXmlElement* data = new TiXmlElement("data");
    data->SetAttribute("encoding", "base64");
    data->LinkEndChild(new TiXmlText(text));
    getRoot()->LinkEndChild(data);
}

TiXmlElement* appendTextElement(TiXmlElement* parent, const char* name, const std::string& text)
{
    TiXmlElement* child = new TiXmlElement(name);
    // The answer is read as UTF-8: a byte that is none (a Latin-1 text in a
    // warning, say) would make the whole answer unreadable.
    child->LinkEndChild(new TiXmlText(validUtf8(text)));
    // The parent owns the child from here on; the returned pointer is for adding to it, not for
    // deleting.
    parent->LinkEndChild(child);
    return child;
}

void encodeBase64(const uint8_t* first, const uint8_t* last, std::string& out)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int sinceBreak = 0;
    while (first != last) {
        uint32_t group = 0;
        int count = 0;
        // The first byte goes to the top of the 24 bits, so a short last group has zero bits
        // below. count bytes give count + 1 characters: the single byte 0x4D becomes group
        // 0x4D0000, indexes 19 and 16, "TQ", and the padding loop makes it "TQ==".
        for (; count < 3 && first != last; ++count, ++first)
            group |= static_cast<uint32_t>(*first) << (16 - 8 * count);
        for (int i = 0; i <= count; ++i)
            out += alphabet[(group >> (18 - 6 * i)) & 0x3f];
        sinceBreak += count + 1;
        // Nineteen full groups, 57 bytes, make 76 characters and bring a break. A short last group
        // reaches at most 72 + 3 = 75, so a break cannot fall between it and its padding.
        if (sinceBreak > 75) {
            out += "\r\n";
            sinceBreak = 0;
        }
        for (int i = count; i < 3; ++i)
            out += '=';
    }
}

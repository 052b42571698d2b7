/*
 * Runs the component page as a numbered text menu over the component tree. run draws the current
 * level with showPage, reads one choice and either toggles, opens or marks items, or leaves the
 * page. openGroups is the stack of opened subgroups and decides the level shown, while
 * currentProduct filters its nodes. Display and selection both number items through listedProducts
 * and numberNodes, which keeps a typed number in step with the screen.
 */
#include "messages/Text.h"
#include "textui/TextDlgComponents.h"

#include <iomanip>
#include <ostream>

#include "catalog/Build.h"
#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Interruption.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "components/QmComponent.h"
#include "components/QmRadioGroup.h"
#include "components/QmSubGroup.h"

namespace {

bool shown(const QmComponent* c)
{
    // A hidden component still appears when it is installed and flagged for that.
    return !c->hidden || (c->showInstalledHidden && c->isInstalled());
}

// Calls take(number, node) for every numbered node of the level that
// belongs to the product; gives the next number.
template <class Take>
int numberNodes(const TextDlgComponents::nodes_t& nodes, const std::string& product, int number, Take take)
{
    // printNodes and selectItem share this walk, so a change to the filters changes both together.
    // Nodes that are skipped use up no number.
    for (const std::shared_ptr<QmCompNode>& node : nodes) {
        if (node->getProductId() != product)
            continue;
        if (QmRadioGroup* radio = dynamic_cast<QmRadioGroup*>(node.get())) {
            // A radio group has no number of its own: 0 announces its start and -1 its end. With
            // two shown members and number at 3, take receives 0, 3, 4 and -1, and the next node
            // gets 5.
            take(0, radio);
            for (QmComponent* member : radio->members)
                if (shown(member))
                    take(number++, member);
            take(-1, radio);
        } else if (QmComponent* c = dynamic_cast<QmComponent*>(node.get())) {
            if (!c->legacy && shown(c))
                take(number++, c);
        } else {
            take(number++, node.get());
        }
    }
    return number;
}

std::string counted(ComponentManager* components, const std::string& product)
{
    ComponentManager::SelectedCounter counter(product);
    components->accept(counter);
    return formatText("components_page_num_selected", {counter.selected, counter.total});
}

}  // namespace

TextDlgComponents::TextDlgComponents(ComponentManager* components_, BuildManager* catalog_)
    : DlgComponents(components_), catalog(catalog_), uninstallable(false)
{
    // The selected releases are read once, here, so the page must be made after the release choice
    // is final.
    for (const std::shared_ptr<Release>& release : catalog->getReleases()) {
        if (!release->selected)
            continue;
        // One build with uninstall support is enough: run then opens the page even if everything
        // is installed already.
        for (const std::shared_ptr<Build>& build : release->builds)
            if (build->uninstall_support)
                uninstallable = true;
        productList.emplace_back(release->product->id, release->product->name);
    }
    if (productList.empty())
        throw internalError("TextDlgComponents", 35);
    currentProduct = productList.front().first;
    // The base class constructor has already run, so the requests for the base and required
    // components are in place before upgrades are marked. The visitor goes through the tree first
    // and its result is applied afterwards.
    ComponentManager::MarkComponentsForUpgrade upgrade;
    components->accept(upgrade);
    upgrade.apply(components);
}

std::vector<std::pair<std::string, std::string> > TextDlgComponents::listedProducts() const
{
    std::vector<std::pair<std::string, std::string> > listed;
    // The product list is shown only at the top level and only when there is a choice. An empty
    // result also makes the component numbers start at 1.
    if (products.size() < 2 || !openGroups.empty())
        return listed;
    // Going through productList keeps the order of the catalog; products is a set and would give
    // the order of the ids.
    for (const auto& product : productList)
        if (products.count(product.first))
            listed.push_back(product);
    return listed;
}

std::string TextDlgComponents::productName(const std::string& id) const
{
    for (const auto& product : productList)
        if (product.first == id)
            return product.second;
    return std::string();
}

const TextDlgComponents::nodes_t& TextDlgComponents::levelNodes() const
{
    // The reference points into the tree or the innermost open group, so it must be fetched again
    // after a group is opened or closed.
    return openGroups.empty() ? components->topNodes : openGroups.back()->children;
}

bool TextDlgComponents::hasSubGroups(const nodes_t& nodes)
{
    for (const std::shared_ptr<QmCompNode>& node : nodes)
        if (dynamic_cast<QmSubGroup*>(node.get()))
            return true;
    return false;
}

int TextDlgComponents::printNodes(const nodes_t& nodes, int number)
{
    return numberNodes(nodes, currentProduct, number, [this](int n, QmCompNode* node) {
        QmComponent* c = dynamic_cast<QmComponent*>(node);
        // Radio groups are tested first because they arrive with 0 or -1, which must not be
        // printed as an item number.
        if (QmRadioGroup* radio = dynamic_cast<QmRadioGroup*>(node)) {
            if (n == 0)
                out() << "\n  " << radio->getDescription() << "\n";
            else
                out() << "\n";
        } else if (c && c->radioGroup) {
            // Round brackets show that the members exclude each other; square brackets below mark
            // independent choices.
            out() << std::setw(2) << n << ". (" << c->getMark() << ") " << c->getDescription() << "\n";
        } else if (c && c->required) {
            // A required component shows a fixed star in place of its mark, but it keeps its
            // number like any other item.
            out() << std::setw(2) << n << ".  *  " << c->getDescription() << "\n";
        } else {
            out() << std::setw(2) << n << ". [" << node->getMark() << "] " << node->getDescription() << "\n";
        }
    });
}

void TextDlgComponents::showPage()
{
    int number = 1;
    if (!openGroups.empty()) {
        showHeader(text("components_page_hdr") + " / " + openGroups.back()->name);
        out() << text("components_page_body3") << "\n\n";
        printNodes(levelNodes(), number);
        out() << "\n" << text("components_page_bottom_head_group")
              << text(hasSubGroups(levelNodes()) ? "components_page_bottom_toggle_groups"
                                                 : "components_page_bottom_toggle_components")
              << text("components_page_bottom_bottom_group");
        return;
    }
    const auto listed = listedProducts();
    if (products.size() < 2) {
        std::string id;
        // With a single product its id is looked up through productList, so a product without a
        // selected release is not accepted and ends as an internal error.
        for (const auto& product : productList)
            if (products.count(product.first)) {
                id = product.first;
                break;
            }
        if (id.empty())
            throw internalError("TextDlgComponents", 105);
        showHeader(text("components_page_hdr1") + productName(id));
        out() << " " << counted(components, id) << "\n";
    } else {
        showHeader(text("components_page_hdr"));
        out() << text("components_page_body1") << "\n\n";
        // The products take the first numbers and the components continue from there: with two
        // products listed, the first component is number 3. selectItem relies on the same rule.
        for (const auto& product : listed)
            out() << number++ << ". (" << (product.first == currentProduct ? "*" : " ") << ") " << product.second
                  << "  ........ " << counted(components, product.first) << "\n";
    }
    out() << "\n"
          << formatText("components_page_body2",
                        {products.count(currentProduct) ? productName(currentProduct) : ""})
          << "\n\n";
    printNodes(levelNodes(), number);
    out() << "\n" << text("components_page_bottom_head_main")
          << text(hasSubGroups(levelNodes()) ? "components_page_bottom_toggle_groups"
                                             : "components_page_bottom_toggle_components")
          << text("components_page_bottom_bottom_main");
}

void TextDlgComponents::selectItem(int number)
{
    const auto listed = listedProducts();
    // Numbers within the product list only switch the product whose components are shown; no
    // component changes.
    if (number >= 1 && number <= static_cast<int>(listed.size())) {
        currentProduct = listed[number - 1].first;
        return;
    }
    QmCompNode* found = nullptr;
    // The start value must equal the number that showPage passed to printNodes, which is one more
    // than the count of listed products.
    numberNodes(levelNodes(), currentProduct, static_cast<int>(listed.size()) + 1, [&](int n, QmCompNode* node) {
        if (n == number)
            found = node;
    });
    if (!found) {
        showMessage(text("wizard_no_item_num"));
    } else if (QmComponent* c = dynamic_cast<QmComponent*>(found)) {
        // The toggle may throw the reason why the component cannot change; run catches it and
        // shows the text.
        toggleComponent(c);
    } else if (QmSubGroup* group = dynamic_cast<QmSubGroup*>(found)) {
        openGroups.push_back(group);
    } else {
        throw internalError("TextDlgComponents", 319);
    }
}

bool TextDlgComponents::checkAnySelected()
{
    if (components->isAnySelected())
        return true;
    showMessage(text("components_atleast_one"));
    return false;
}

int TextDlgComponents::run()
{
    // The page can be run again, and each run starts at the top level.
    openGroups.clear();
    // This is the smallest id in the set, which need not be the first product on the list.
    if (!products.empty())
        currentProduct = *products.begin();
    // With everything installed and nothing that could be removed there is no choice to offer, so
    // the page ends before it is drawn.
    if (components->isAllInstalled() && !uninstallable) {
        out() << "\n" << text("components_allready_installed") << "\n";
        return QUIT;
    }
    for (;;) {
        showPage();
        Choice choice = askChoice('N');
        if (choice.isNumber) {
            try {
                selectItem(choice.number);
            } catch (error& e) {
                // Ctrl+C at the question about what the toggle implies ends
                // the run, as at every other prompt.
                if (isTerminated())
                    throw;
                showMessage(e.getText());
            }
            continue;
        }
        const nodes_t& level = levelNodes();
        if (openGroups.empty()) {
            // The letters act on the top level here and have their own meaning inside a group,
            // which is why there are two switches.
            switch (choice.letter) {
            case 'A':
                // Only the nodes of the current level are handed over, together with the current
                // product, so other listed products keep their marks.
                components->markComponents(level.begin(), level.end(), REQ_INSTALL, currentProduct, true);
                break;
            case 'D': {
                components->markComponents(level.begin(), level.end(), REQ_LEAVE, currentProduct, true);
                // Deselecting can also drop what the required components depend on, so those needs
                // are marked again, as at construction.
                ComponentManager::MarkNeedForRequired needed(components);
                components->accept(needed);
                break;
            }
            case 'N':
                // The page is left forwards only with something selected; otherwise the message is
                // shown and the loop goes on.
                if (checkAnySelected())
                    return NEXT;
                break;
            case 'P':
                return PREVIOUS;
            case 'Q':
                return QUIT;
            default:
                showMessage(text("wizard_listed_only"));
            }
            continue;
        }
        switch (choice.letter) {
        case 'A':
            components->markComponents(level.begin(), level.end(), REQ_INSTALL, currentProduct, true);
            break;
        case 'D':
            components->markComponents(level.begin(), level.end(), REQ_LEAVE, currentProduct, true);
            break;
        case 'L':
        // Inside a group 'N', and so a plain Enter, goes up one level and does not leave the page.
        // The test for an empty selection is left to the top level.
        case 'N':
            openGroups.pop_back();
            break;
        // 'Q' ends the page from any depth; the groups still open are cleared by the next run.
        case 'Q':
            return QUIT;
        default:
            showMessage(text("wizard_listed_only"));
        }
    }
}

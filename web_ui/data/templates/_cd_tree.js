{!The component tree script of the component selection pages, taken into components.html. It needs the globals updateComponentsByDefault, updateComponentsMode and products, and Prototype. Every state lives in a hidden field named product id + "_" + component id; product id + "_components" lists the fields of a product. Group counts (selected, total, changed) are kept by deltas: a state change walks up its own path only, and a group-level change updates each touched item's appearance once, so large trees stay quick. Braces here are always followed by white space or closed at once, so the template engine takes none of them for a tag.!}
var Cd = {
    _products: [],
    // The product objects by id (for scripts that drive the tree).
    productObjects: { },
    texts: { },
    text: function(key) { return Cd.texts[key] || ""; }
};

// An element with its classes; text is markup made by js_quote (entities and
// line breaks only) or a compiled-in catalog text.
Cd.element = function(tag, className, html) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (html !== undefined) e.innerHTML = html;
    return $(e);
};

Cd.input = function(type, name, value, className) {
    var e = document.createElement("input");
    e.type = type;
    if (name) e.name = name;
    if (value !== undefined) e.value = value;
    if (className) e.className = className;
    return $(e);
};

Cd.setShown = function(element, shown) {
    element.style.display = shown ? "" : "none";
};

Cd.Product = Class.create({
    initialize: function(id, config) {
        this.id = id;
        this.config = config;
        this.uninstall = config.uninstall === true;
        this.components = [];
        this.registered = [];
        this.groups = [];
        this.appearanceEnabled = false;
        this.batchDepth = 0;
        this.dirty = [];
        this.build();
    },

    build: function() {
        var product = this;
        this.element = Cd.element("div", "sh-box");
        this.heading = Cd.element("div", "heading clear");
        this.heading.appendChild(Cd.element("h3", null, this.config.name));
        this.list = Cd.element("ul");
        this.element.appendChild(this.heading);
        this.element.appendChild(this.list);
        this.heading.observe("click", function() { product.element.toggleClassName("hide"); });
        this.field = Cd.input("hidden", this.id + "_components", "");
        this.element.appendChild(this.field);
        this.addItems(this, this.config.components || []);
        this.appearanceEnabled = true;
        var i;
        for (i = 0; i < this.registered.length; ++i) this.registered[i].updateOwnAppearance();
        // Innermost groups first: each group is drawn once from its counts.
        for (i = this.groups.length - 1; i >= 0; --i) this.groups[i].updateOwnAppearance();
        this.field.value = this.registered.map(function(c) { return c.id; }).join(" ");
        if (!updateComponentsMode && this.uninstall) $("page").addClassName("l-dropdowns");
        Cd._products.push(this.id);
        this.afterBuild();
    },

    afterBuild: function() { },

    addItems: function(parent, items) {
        for (var i = 0; i < items.length; ++i) {
            var item = items[i];
            if (item.type === "group" || item.type === "radiogroup") {
                var group = Cd.createAnyComponentGroup(this, parent, item);
                this.groups.push(group);
                parent.addGroup(group);
                this.addItems(group, item.components || []);
                if (!group.isEmptyHidden()) parent.getContainerElement().appendChild(group.getHtmlElement());
            } else if (item.type === "component") {
                if (updateComponentsMode && !(item.action === "update" || item.action === "upgrade" ||
                                              item.markedForInstall)) continue;
                var component = Cd.createComponent(this, parent, item);
                parent.getContainerElement().appendChild(component.getHtmlElement());
            }
        }
    },

    register: function(component) { this.registered.push(component); },
    addGroup: function(group) { },
    addComponent: function(component) { this.components.push(component); },
    childChanged: function() { },
    updateAppearance: function() { },
    getContainerElement: function() { return this.list; },
    getHtmlElement: function() { return this.element; },

    // Appearance requests: drawn at once, or once at the end of a batch.
    requestAppearance: function(item) {
        if (!this.appearanceEnabled) return;
        if (this.batchDepth > 0) {
            if (!item._dirty) {
                item._dirty = true;
                this.dirty.push(item);
            }
            return;
        }
        item.updateOwnAppearance();
    },

    batch: function(work) {
        ++this.batchDepth;
        try {
            work();
        } finally {
            --this.batchDepth;
        }
        if (this.batchDepth > 0) return;
        var dirty = this.dirty;
        this.dirty = [];
        for (var i = 0; i < dirty.length; ++i) {
            dirty[i]._dirty = false;
            dirty[i].updateOwnAppearance();
        }
    }
});

// The product whose installed components can be hidden by a check box
// (checked at first): for products that cannot uninstall, outside update mode.
Cd.Product.WithHidableInstalledComponents = Class.create(Cd.Product, {
    afterBuild: function() {
        var product = this;
        var label = Cd.element("label", "show-only-installed");
        this.filter = Cd.input("checkbox", null, undefined, "chbox");
        this.filter.checked = true;
        label.appendChild(this.filter);
        label.appendChild(Cd.element("span", null, " " + Cd.text("showOnlyInstalled")));
        label.observe("click", function(event) { event.stopPropagation(); });
        this.filter.observe("click", function() { product.applyFilter(); });
        this.heading.appendChild(label);
        this.applyFilter();
    },

    applyFilter: function() {
        var hide = this.filter.checked;
        for (var i = 0; i < this.registered.length; ++i) {
            var c = this.registered[i];
            if (!hide) c.show();
            else if (c.isInstalled()) c.hide();
        }
    }
});

// What components and groups share: an appearance update draws the item
// (now, or at the end of the product's batch) and then its parents.
Cd.TreeItem = {
    placeIn: function(product, parent, config) {
        this.product = product;
        this.parent = parent;
        this.config = config;
        this.id = config.id;
        this.markedFor = null;
    },

    updateAppearance: function() {
        this.product.requestAppearance(this);
        this.parent.updateAppearance();
    }
};

// Components. A class is the base, content mixins (check box, radio
// button or drop-down menu), decorations (hint, status icon) and the
// regular methods; each mixin has hooks of its own names, so a later one
// overrides only what it means to.
Cd.ComponentBase = Class.create(Cd.TreeItem, {
    initialize: function(product, parent, config) {
        this.placeIn(product, parent, config);
        this.element = Cd.element("li", "component");
        this.title = Cd.element("div", "component-title");
        this.element.appendChild(this.title);
        this.buildContent();
        if (this.buildStatusIcon) this.buildStatusIcon();
        if (this.buildHint) this.buildHint();
        this.field = Cd.input("hidden", product.id + "_" + this.id, "");
        this.title.appendChild(this.field);
        product.register(this);
        parent.addComponent(this);
        parent.childChanged(0, 1, 0);
        if (config.markedForInstall && (updateComponentsByDefault || !config.installed)) this.install();
        else if (config.markedForRemove) this.remove();
        else if (config.installed) this.leaveInstalled();
        else this.leaveNotInstalled();
        if (parent.noteComponent) parent.noteComponent(this);
    },

    buildContent: function() {
        this.nameSpan = Cd.element("span", "component-name", this.config.name);
        this.title.appendChild(this.nameSpan);
    },

    isInstalled: function() { return this.config.installed === true; },
    isSelected: function() {
        return (!updateComponentsMode && this.isInstalled() && this.markedFor === "leave") ||
               this.markedFor === "install";
    },
    hasChanges: function() { return this.markedFor !== null && this.markedFor !== "leave"; },
    getHtmlElement: function() { return this.element; },
    getContainerElement: function() { return this.element; },

    show: function() {
        Cd.setShown(this.element, true);
        if (this.onShow) this.onShow();
    },
    hide: function() {
        Cd.setShown(this.element, false);
        if (this.onHide) this.onHide();
    },

    updateOwnAppearance: function() {
        if (this.updateHint) this.updateHint();
        if (this.updateDropDown) this.updateDropDown();
        if (this.updateCheckbox) this.updateCheckbox();
    }
});

Cd.ComponentBase.RegularMethods = {
    install: function() { this.setState("install"); },
    remove: function() {
        if (!this.isInstalled()) return this.leaveNotInstalled();
        if (!this.config.uninstallSupport) return;
        this.setState("remove");
    },
    leaveInstalled: function() { this.setState("leave"); },
    leaveNotInstalled: function() { this.setState("leave"); },

    setState: function(state) {
        var selected = this.isSelected() ? 1 : 0, changed = this.hasChanges() ? 1 : 0;
        this.markedFor = state;
        this.field.value = state;
        this.parent.childChanged((this.isSelected() ? 1 : 0) - selected, 0, (this.hasChanges() ? 1 : 0) - changed);
        this.updateAppearance();
    }
};

Cd.ComponentBase.WithCheckboxMixin = {
    buildContent: function() {
        var component = this;
        var label = Cd.element("label");
        this.checkbox = Cd.input("checkbox", null, undefined, "chbox");
        this.checkbox.checked = this.config.markedForInstall === true;
        this.checkbox.disabled = updateComponentsMode ? this.config.required === true
                                                      : (this.config.required === true || this.isInstalled());
        this.nameSpan = Cd.element("span", "component-name", this.config.name);
        label.appendChild(this.checkbox);
        label.appendChild(this.nameSpan);
        this.title.appendChild(label);
        this.checkbox.observe("click", function() {
            if (component.checkbox.checked) component.install();
            else component.leaveNotInstalled();
        });
    },
    updateCheckbox: function() { this.checkbox.checked = this.markedFor === "install"; }
};

Cd.ComponentBase.WithRadioButtonMixin = {
    buildContent: function() {
        var component = this;
        var label = Cd.element("label");
        this.radio = Cd.input("radio", this.product.id + "_" + this.parent.config.id, this.id, "radio");
        this.radio.id = this.product.id + "_" + this.id;
        this.radio.checked = this.config.markedForInstall === true || this.isInstalled();
        this.nameSpan = Cd.element("span", "component-name", this.config.name);
        label.appendChild(this.radio);
        label.appendChild(this.nameSpan);
        this.title.appendChild(label);
        this.radio.observe("click", function() { component.parent.selectSubcomponent(component); });
    },
    onHide: function() { if (this.radio.checked) this.parent.hide(); },
    onShow: function() { this.parent.show(); }
};

// A drop-down box of items, each running one operation of its owner.
Cd.dropDown = function(owner, items, inactive) {
    var box = Cd.element("div", "dropdown-box");
    var heading = Cd.element("div", "dropdown-heading");
    var list = Cd.element("ul", "dropdown-items");
    box.appendChild(heading);
    box.appendChild(list);
    if (inactive) box.addClassName("inactive");
    var made = { box: box, heading: heading };
    items.each(function(item) {
        var li = Cd.element("li", "dropdown-item " + item.key, Cd.text(item.text));
        if (item.hidden) Cd.setShown(li, false);
        if (item.run) {
            li.observe("click", function(event) {
                event.stopPropagation();
                box.removeClassName("dropdown-box-expanded");
                owner[item.run]();
            });
        } else {
            li.addClassName("inert");
        }
        list.appendChild(li);
        made[item.key] = li;
    });
    box.observe("click", function() {
        if (!box.hasClassName("inactive")) box.toggleClassName("dropdown-box-expanded");
    });
    box.observe("mouseleave", function() { box.removeClassName("dropdown-box-expanded"); });
    return made;
};

Cd.showDropDown = function(menu, headingClass, shown) {
    menu.heading.className = "dropdown-heading " + headingClass;
    for (var key in shown) {
        if (menu[key]) Cd.setShown(menu[key], shown[key]);
    }
};

Cd.ComponentBase.WithDropDownMenuMixin = {
    buildContent: function() {
        this.nameSpan = Cd.element("span", "component-name", this.config.name);
        this.title.appendChild(this.nameSpan);
        var items;
        if (this.isInstalled()) {
            items = [{ key: "leaveInstalled", text: "leaveInstalled", run: "leaveInstalled", hidden: true },
                     this.config.uninstallSupport ? { key: "remove", text: "remove", run: "remove" }
                                                  : { key: "cannotRemove", text: "cannotRemove" }];
        } else {
            items = [{ key: "doNotInstall", text: "doNotInstall", run: "leaveNotInstalled", hidden: true },
                     { key: "install", text: "install", run: "install" }];
        }
        this.menu = Cd.dropDown(this, items, this.config.required === true);
        this.element.insertBefore(this.menu.box, this.element.firstChild);
    },
    updateDropDown: function() {
        if (!this.isInstalled()) {
            var on = this.markedFor === "install";
            Cd.showDropDown(this.menu, on ? "installed" : "not-installed", { doNotInstall: on, install: !on });
        } else {
            var off = this.markedFor === "remove";
            Cd.showDropDown(this.menu, off ? "not-installed" : "installed", { leaveInstalled: off, remove: !off });
        }
    }
};

Cd.ComponentBase.WithStatusIconMixin = {
    buildStatusIcon: function() {
        var byAction = { "install": "not-installed", "upgrade": "updates_available", "update": "updates_available",
                         "up2date": "installed", "error": "disabled" };
        var c = byAction[this.config.action];
        if (c) this.nameSpan.addClassName(c);
    }
};

Cd.ComponentBase.WithHintMixin = {
    buildHint: function() {
        this.hint = Cd.element("span", "component-state");
        this.title.appendChild(this.hint);
    },
    updateHint: function() {
        if (!this.isInstalled() && this.markedFor === "install") {
            this.hint.className = "component-state to-be-installed";
            this.hint.innerHTML = "(" + Cd.text("toBeInstalled") + ")";
        } else if (this.isInstalled() && this.markedFor === "remove") {
            this.hint.className = "component-state to-be-deleted";
            this.hint.innerHTML = "(" + Cd.text("toBeRemoved") + ")";
        } else {
            this.hint.className = "component-state";
            this.hint.innerHTML = "";
        }
    }
};

Cd.Component = { };
Cd.Component.Modern = Class.create(Cd.ComponentBase, Cd.ComponentBase.WithDropDownMenuMixin,
                                   Cd.ComponentBase.WithHintMixin, Cd.ComponentBase.RegularMethods);
Cd.Component.Radio = Class.create(Cd.ComponentBase, Cd.ComponentBase.WithHintMixin,
                                  Cd.ComponentBase.WithRadioButtonMixin, Cd.ComponentBase.RegularMethods);
Cd.Component.Old = Class.create(Cd.ComponentBase, Cd.ComponentBase.WithHintMixin,
                                Cd.ComponentBase.WithStatusIconMixin, Cd.ComponentBase.WithCheckboxMixin,
                                Cd.ComponentBase.RegularMethods);
Cd.Component.RadioOld = Class.create(Cd.Component.Radio, Cd.ComponentBase.WithStatusIconMixin);
Cd.Component.Update = Class.create(Cd.ComponentBase, Cd.ComponentBase.WithCheckboxMixin,
                                   Cd.ComponentBase.RegularMethods);

// Groups. Counts are kept, not recounted: sel and tot are the selected and
// total counts of a group (its direct components plus its subgroups'
// counts), chg the number of members with changes. What a group
// hands its parent is exported(): a radio group counts as one item.
Cd.ComponentGroup = Class.create(Cd.TreeItem, {
    initialize: function(product, parent, config) {
        this.placeIn(product, parent, config);
        this.components = [];
        this.subgroups = [];
        this.sel = 0;
        this.tot = 0;
        this.chg = 0;
        this.drawn = false;
        this.element = Cd.element("li", "component-group-box");
        this.title = Cd.element("div", "component-group-title");
        this.content = Cd.element("ul", "component-group-content");
        this.element.appendChild(this.title);
        this.element.appendChild(this.content);
        this.buildContent();
        if (this.buildExpander) this.buildExpander();
        if (this.buildHint) this.buildHint();
    },

    buildContent: function() {
        this.title.appendChild(Cd.element("span", "component-name", this.config.name));
    },

    addComponent: function(component) { this.components.push(component); },
    addGroup: function(group) { this.subgroups.push(group); },

    exported: function() { return [this.sel, this.tot, this.chg > 0 ? 1 : 0]; },
    childChanged: function(dSel, dTot, dChg) {
        var before = this.exported();
        this.sel += dSel;
        this.tot += dTot;
        this.chg += dChg;
        var after = this.exported();
        if (after[0] !== before[0] || after[1] !== before[1] || after[2] !== before[2])
            this.parent.childChanged(after[0] - before[0], after[1] - before[1], after[2] - before[2]);
    },

    selectedCount: function() { return this.sel; },
    totalCount: function() { return this.exported()[1]; },
    isInstalled: function() {
        for (var i = 0; i < this.components.length; ++i)
            if (this.components[i].isInstalled()) return true;
        return false;
    },
    isSelected: function() { return this.sel > 0 && this.sel >= this.tot; },
    hasChanges: function() { return this.chg > 0; },
    isEmptyHidden: function() { return false; },
    getHtmlElement: function() { return this.element; },
    getContainerElement: function() { return this.content; },
    show: function() { Cd.setShown(this.element, true); },
    hide: function() { Cd.setShown(this.element, false); },

    install: function() { this.setGroupState("install"); },
    remove: function() { this.setGroupState("remove"); },
    leave: function() { this.setGroupState("leave"); },

    setGroupState: function(state) {
        var group = this;
        this.markedFor = state;
        this.product.batch(function() {
            group.passDown(state);
            group.updateAppearance();
        });
    },

    passDown: function(state) {
        var i;
        for (i = 0; i < this.components.length; ++i) Cd.applyToComponent(this.components[i], state);
        for (i = 0; i < this.subgroups.length; ++i) this.subgroups[i][state]();
    },

    updateOwnAppearance: function() {
        if (this.updateExpander) this.updateExpander();
        if (this.updateHint) this.updateHint();
        if (this.updateDropDown) this.updateDropDown();
        if (this.updateCheckbox) this.updateCheckbox();
        this.drawn = true;
    }
});

Cd.applyToComponent = function(component, state) {
    if (state === "install") component.install();
    else if (state === "remove") component.remove();
    else if (component.isInstalled()) component.leaveInstalled();
    else component.leaveNotInstalled();
};

Cd.ComponentRadioGroup = Class.create(Cd.ComponentGroup, {
    exported: function() { return [this.sel, this.components.length > 0 ? 1 : 0, this.chg > 0 ? 1 : 0]; },
    addGroup: function(group) { },
    noteComponent: function(component) {
        if (!this.selected && component.isSelected()) this.selected = component;
    },
    isInstalled: function() { return this.selected ? this.selected.isInstalled() : false; },
    isSelected: function() { return this.selected ? this.selected.isSelected() : false; },

    passDown: function(state) {
        if (this.selected) Cd.applyToComponent(this.selected, state);
    },
    leave: function() {
        var group = this;
        this.product.batch(function() {
            if (group.product.uninstall) {
                group.markedFor = "leave";
                group.passDown("leave");
            }
            group.updateAppearance();
        });
    },

    selectSubcomponent: function(component) {
        var group = this;
        this.product.batch(function() {
            var previous = group.selected;
            if (previous) {
                if (previous.isInstalled()) previous.remove();
                else previous.leaveNotInstalled();
            }
            group.selected = component;
            if (component.isInstalled() && component.config.action === "up2date") component.leaveInstalled();
            else component.install();
            group.updateAppearance();
        });
    }
});

Cd.ComponentGroup.WithExpandMixin = {
    buildExpander: function() {
        var group = this;
        this.expander = Cd.element("span", "plus-minus");
        this.title.insertBefore(this.expander, this.title.firstChild);
        this.expander.observe("click", function(event) {
            event.stopPropagation();
            group.setExpanded(!group.expanded);
        });
        this.setExpanded(false);
    },
    setExpanded: function(expanded) {
        this.expanded = expanded;
        this.element.removeClassName(expanded ? "collapsed" : "expanded");
        this.element.addClassName(expanded ? "expanded" : "collapsed");
        Cd.setShown(this.content, expanded);
    },
    updateExpander: function() {
        if (!this.drawn && this.hasChanges()) this.setExpanded(true);
    }
};

Cd.ComponentGroup.WithHintMixin = {
    buildHint: function() {
        this.hint = Cd.element("span", "component-state group-hint");
        this.title.appendChild(this.hint);
    },
    updateHint: function() {
        var total = this.totalCount();
        this.hint.innerHTML = total === 0 ? "" : new Template(Cd.text("groupHint")).evaluate({
            selected: this.selectedCount(), total: total });
    }
};

Cd.ComponentGroup.WithCheckboxMixin = {
    buildContent: function() {
        var group = this;
        var label = Cd.element("label");
        this.checkbox = Cd.input("checkbox", null, undefined, "chbox");
        label.appendChild(this.checkbox);
        label.appendChild(Cd.element("span", "component-name", this.config.name));
        this.title.appendChild(label);
        this.checkbox.observe("click", function() {
            if (group.checkbox.checked) group.install();
            else group.leave();
        });
    },
    updateCheckbox: function() {
        if (this instanceof Cd.ComponentRadioGroup)
            this.checkbox.checked = !!this.selected && this.selected.isSelected();
        else
            this.checkbox.checked = this.selectedCount() >= this.totalCount();
    }
};

Cd.ComponentGroup.WithDropDownMenuMixin = {
    buildContent: function() {
        this.title.appendChild(Cd.element("span", "component-name", this.config.name));
        this.menu = Cd.dropDown(this, [{ key: "remove", text: "remove", run: "remove" },
                                       { key: "install", text: "install", run: "install" }], false);
        this.element.insertBefore(this.menu.box, this.element.firstChild);
    },
    updateDropDown: function() {
        var selected = this.selectedCount(), total = this.totalCount();
        if (selected === 0) Cd.showDropDown(this.menu, "not-installed", { install: true, remove: false });
        else if (selected < total) Cd.showDropDown(this.menu, "partly-installed", { install: true, remove: true });
        else Cd.showDropDown(this.menu, "installed", { install: false, remove: true });
    }
};

Cd.ComponentRadioGroup.WithDropDownMenuMixin = {
    buildContent: function() {
        this.title.appendChild(Cd.element("span", "component-name", this.config.name));
        this.menu = Cd.dropDown(this, [{ key: "remove", text: "remove", run: "remove", hidden: true },
                                       { key: "install", text: "install", run: "install", hidden: true },
                                       { key: "leaveInstalled", text: "leaveInstalled", run: "leaveInstalled",
                                         hidden: true },
                                       { key: "doNotInstall", text: "doNotInstall", run: "leaveNotInstalled",
                                         hidden: true }], false);
        this.element.insertBefore(this.menu.box, this.element.firstChild);
    },
    leaveInstalled: function() { this.leave(); },
    leaveNotInstalled: function() { this.leave(); },
    updateDropDown: function() {
        var hidden = { remove: false, install: false, leaveInstalled: false, doNotInstall: false };
        if (this.markedFor === "install" && !this.selected && this.components.length > 0) {
            var first = this.components[0];
            this.selected = first;
            first.install();
            first.radio.checked = true;
        }
        var s = this.selected;
        if (!s) Cd.showDropDown(this.menu, "not-installed", Object.extend(hidden, { install: true }));
        else if (!this.isInstalled()) {
            if (s.markedFor === "install") Cd.showDropDown(this.menu, "installed", Object.extend(hidden, { doNotInstall: true }));
            else Cd.showDropDown(this.menu, "not-installed", Object.extend(hidden, { install: true }));
        } else if (s.markedFor === "remove") {
            Cd.showDropDown(this.menu, "not-installed", Object.extend(hidden, { leaveInstalled: true }));
        } else {
            Cd.showDropDown(this.menu, "installed", Object.extend(hidden, { remove: true }));
        }
    }
};

Cd.ComponentGroup.WithHideEmptyMixin = {
    isEmptyHidden: function() { return this.totalCount() === 0; }
};

Cd.ComponentGroup.Modern = Class.create(Cd.ComponentGroup, Cd.ComponentGroup.WithExpandMixin,
                                        Cd.ComponentGroup.WithDropDownMenuMixin, Cd.ComponentGroup.WithHintMixin);
Cd.ComponentGroup.Old = Class.create(Cd.ComponentGroup, Cd.ComponentGroup.WithExpandMixin,
                                     Cd.ComponentGroup.WithHintMixin, Cd.ComponentGroup.WithCheckboxMixin);
Cd.ComponentGroup.Update = Class.create(Cd.ComponentGroup.Old, Cd.ComponentGroup.WithHideEmptyMixin);
Cd.ComponentRadioGroup.Modern = Class.create(Cd.ComponentRadioGroup, Cd.ComponentRadioGroup.WithDropDownMenuMixin);
Cd.ComponentRadioGroup.Old = Class.create(Cd.ComponentRadioGroup, Cd.ComponentGroup.WithCheckboxMixin);
Cd.ComponentRadioGroup.Update = Class.create(Cd.ComponentRadioGroup.Old, Cd.ComponentGroup.WithHideEmptyMixin);

Cd.createProduct = function(id, config) {
    if (updateComponentsMode || config.uninstall === true) return new Cd.Product(id, config);
    return new Cd.Product.WithHidableInstalledComponents(id, config);
};

Cd.createAnyComponentGroup = function(product, parent, config) {
    var family = config.type === "radiogroup" ? Cd.ComponentRadioGroup : Cd.ComponentGroup;
    var kind = updateComponentsMode ? family.Update : (product.uninstall ? family.Modern : family.Old);
    return new kind(product, parent, config);
};

Cd.createComponent = function(product, parent, config) {
    if (updateComponentsMode) return new Cd.Component.Update(product, parent, config);
    if (parent instanceof Cd.ComponentRadioGroup)
        return product.uninstall ? new Cd.Component.Radio(product, parent, config)
                                 : new Cd.Component.RadioOld(product, parent, config);
    return product.uninstall ? new Cd.Component.Modern(product, parent, config)
                             : new Cd.Component.Old(product, parent, config);
};

Cd.start = function() {
    try {
        $$("#cd-texts span").each(function(span) { Cd.texts[span.readAttribute("data-key")] = span.innerHTML; });
        var container = $("products-container");
        for (var id in products) {
            if (!Object.prototype.hasOwnProperty.call(products, id)) continue;
            Cd.productObjects[id] = Cd.createProduct(id, products[id]);
            container.appendChild(Cd.productObjects[id].getHtmlElement());
        }
        $("product_list").value = Cd._products.join(" ");
        Cd.ready = true;
        if (window.performance && performance.mark) performance.mark("cd-tree-ready");
    } catch (e) {
        alert(e);
    }
};

document.observe("dom:loaded", Cd.start);

// Loads the render template saved at the store path given through the plug-in's render class (its
// slot 20), as a host process of its own would, and prints what the class then holds:
//     loaded <result> clean <slot 22's answer>
//     name <name>
//     description <description>
//     audio <count> video <count>
// Exits 1 when the module or the class cannot be had, 2 when the template does not load.
#include <cstdio>

#include "host32_support.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vegas32-template-reader STORE\n");
        return 1;
    }
    const vegas64test::TestHost& host = vegas32test::Host32();
    sf32::ISfRenderFileClass* renderClass = nullptr;
    if (!host.Loaded() || FAILED(host.Create(vegas32test::PluginClsid32, sf32::IID_ISfRenderFileClass,
                                             reinterpret_cast<void**>(&renderClass)))) {
        std::fprintf(stderr, "no render class: %s\n", host.Error().c_str());
        return 1;
    }
    vegas32test::HostObject hostObject;
    renderClass->SetHostObject(&hostObject);
    const HRESULT loaded = renderClass->LoadTemplate(argv[1]);
    std::printf("loaded %08X clean %d\n", unsigned(loaded), int(renderClass->IsClean()));
    sf32::SfRenderTemplate* current = nullptr;
    int status = 2;
    if (SUCCEEDED(loaded) && SUCCEEDED(renderClass->CopyCurrentTemplate(&current))) {
        const vegas32test::HostTemplate* t = hostObject.Templates().Find(current);
        std::printf("name %s\ndescription %s\naudio %d video %d\n", vegas32test::Narrow(t->name).c_str(),
                    vegas32test::Narrow(t->description).c_str(), int(current->audioCount),
                    int(current->videoCount));
        renderClass->FreeTemplate(current);
        status = 0;
    }
    renderClass->Release();
    return status;
}

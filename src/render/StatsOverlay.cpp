#include "render/StatsOverlay.h"

#include "device/IRenderDevice.h"
#include "render/Material.h"
#include "render/OverlayText.h"
#include "render/Renderer.h"
#include "shader/ShaderBuilder.h"

#include <sstream>

namespace talven {

StatsOverlayList& StatsOverlayList::instance() {
    static StatsOverlayList list;
    return list;
}

OverlayText* statsOverlayText(Renderer& context) {
    OverlayText* text = context.overlayText();
    if (!text) return nullptr;
    text->setColor(1, 1, 1, 1);
    text->bold = false;
    return text;
}

std::string renderStatsText(const RenderSettings& settings, int shadersBuilt) {
    const RenderStats& s = settings.stats;
    std::ostringstream out;
    out << "Render stats\n\n";
    out << "Num objects:   " << s.objects << "\n";
    out << "Num materials: " << s.materials << "\n";
    out << "Num lights:    " << s.lights << "\n";
    out << "Lights/Object: ";
    if (s.objects == 0) {
        out << "0";
    } else {
        std::ostringstream ratio;
        ratio.precision(2);
        ratio << float(s.lights) / float(s.objects);
        out << ratio.str();
    }
    out << "\n";
    out << "Rendered VBs:      " << s.drawCalls << "\n";
    out << "Rendered tris:     " << s.triangles << "\n";
    out << "Rendered vertices: " << s.vertices << "\n";
    const IRenderDevice* device = settings.device;
    out << "Texture memory used:       " << (device ? device->getTextureMemory() / 1024 : 0) << "KB\n";
    out << "VertexBuffer memory used:  " << (device ? device->getVertexBufferMemory() / 1024 : 0) << "KB\n";
    out << "IndexBuffer memory used:   " << (device ? device->getIndexBufferMemory() / 1024 : 0) << "KB\n";
    out << "Shaders built:          " << shadersBuilt << "\n";
    out << "Uploaded detail cells:  " << s.detailCells << "  total: " << s.totalDetailCells << "\n";
    out << "Uploaded foliage cells: " << s.foliageCells << "  total: " << s.totalFoliageCells << "\n";
    return out.str();
}

void RenderStatsOverlay::draw(Renderer& context) {
    OverlayText* text = statsOverlayText(context);
    if (!text) return;
    ShaderBuilder* builder = MaterialManager::instance().shaderBuilder();
    text->drawText(0.01f, 0.96f, 0.018f, true, renderStatsText(context.settings(), builder ? builder->buildCount() : 0));
}

} // namespace talven

/*
 * Opens an SDL window, passes its events to the toolkit's pointer and to the window's callbacks,
 * and draws the scene's DrawList with SDL's renderer. Mouse positions and drawing share the Screen
 * size, which UpdateScreenSize takes from the renderer's output. Draw walks the items bottom first
 * and hands each to the method for its kind; text and atlas textures are cached between frames and
 * stamped with the draw count. SavePng reads the frame back from the renderer, so it belongs after
 * Draw and before Present.
 */
#include "platform/window/Window.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#if defined(__SANITIZE_ADDRESS__)
#define BRIMBLE_WINDOW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIMBLE_WINDOW_ASAN 1
#endif
#endif
#if defined(BRIMBLE_WINDOW_ASAN)
#include <dlfcn.h>
#include <link.h>
#endif
#include <filesystem>
#include <map>
#include <unordered_map>
#include <vector>

#include "platform/engine/Assets.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/skeleton/SkeletonAnimation.h"
#include "platform/toolkit/HitTest.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/Pointer.h"
#include "platform/toolkit/Screen.h"
#include "platform/toolkit/ScrollView.h"
#include "platform/toolkit/SpriteWidget.h"
#include "platform/toolkit/Widget.h"
#include "platform/window/DrawList.h"

namespace brimble::window {

namespace {

Uint32 g_windowId = 0;  // the one window's id, for injected events

// Clamps before scaling, so a channel above 1 gives 255 instead of wrapping in the byte. The
// alphas are multiplied first: 0.5 times 0.5 is 0.25, which becomes 64.
SDL_Color ToSdl(const engine::Color& c, float alpha) {
    auto byte = [](float v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return {byte(c.r), byte(c.g), byte(c.b), byte(c.a * alpha)};
}

SDL_FPoint ToScreen(engine::Vector3 world) {
    const engine::Vector2 s = toolkit::Screen::FromWorld(world);
    return {s.x, s.y};
}

// Text textures are kept while they are drawn; one not drawn for this many frames goes.
constexpr int kTextKeepFrames = 120;

}  // namespace

// Owns the SDL handles and caches of one window. It may be destroyed half built, when Open fails
// midway, so each handle starts null and each library has a flag that says whether it was started.
struct Window::Impl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::string fontFile;
    std::map<int, TTF_Font*> fonts;  // by pixel size
    struct Text {
        SDL_Texture* texture = nullptr;
        int w = 0, h = 0;
        int64_t lastUsed = 0;
    };
    std::unordered_map<std::string, Text> texts;
    // Atlas textures by the engine texture they come from; an entry whose texture is gone is
    // made again (a new texture may reuse the address).
    struct Image {
        std::weak_ptr<const engine::Texture> source;
        SDL_Texture* texture = nullptr;
        int64_t lastUsed = 0;
    };
    std::unordered_map<const engine::Texture*, Image> images;
    // Counts the calls of Draw and serves as the clock for the lastUsed stamps.
    int64_t drawCount = 0;
    bool paused = false;
    // Set when onClose is called. SDL sends a quit event after the close event of its last window,
    // and this flag keeps the two from calling onClose twice.
    bool closed = false;
    bool videoInit = false, ttfInit = false, imgInit = false;
    DrawStats stats;
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;

    // The order matters: textures belong to the renderer and must go before it, fonts must be
    // closed before TTF_Quit, and the libraries end in the reverse order of their start.
    ~Impl() {
        for (auto& [key, text] : texts) SDL_DestroyTexture(text.texture);
        for (auto& [key, image] : images) SDL_DestroyTexture(image.texture);
        for (auto& [size, font] : fonts) TTF_CloseFont(font);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        g_windowId = 0;
        if (imgInit) IMG_Quit();
        if (ttfInit) TTF_Quit();
        if (videoInit) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    void UpdateScreenSize() {
        int w = 0, h = 0;
        // A failed query or an empty size keeps the last good values, so the toolkit is not laid
        // out for a screen of zero pixels.
        if (SDL_GetRendererOutputSize(renderer, &w, &h) == 0 && w > 0 && h > 0) {
            toolkit::Screen::width = w;
            toolkit::Screen::height = h;
        }
    }

    // Window coordinates to the pixels drawn (they differ on high-density displays).
    engine::Vector2 ToPixels(int x, int y) const {
        // The sizes start at 1 and are held to at least 1 below, so the division is defined even
        // when SDL reports nothing. With a window 1280 wide drawn on 2560 pixels, x = 100 becomes
        // 200.
        int ww = 1, wh = 1;
        SDL_GetWindowSize(window, &ww, &wh);
        return {static_cast<float>(x) * static_cast<float>(toolkit::Screen::width) / static_cast<float>(std::max(ww, 1)),
                static_cast<float>(y) * static_cast<float>(toolkit::Screen::height) / static_cast<float>(std::max(wh, 1))};
    }

    // Notifies on a change of state alone: minimising may bring a minimised, a hidden and a focus
    // event in a row, and the callback hears of one pause. The state is stored first, so a
    // callback that asks paused() gets the new value.
    void SetPaused(bool value, const std::function<void(bool)>& notify) {
        if (value == paused) return;
        paused = value;
        if (notify) notify(value);
    }

    TTF_Font* Font(int px) {
        // Sizes outside 1 to 512 share the font of the nearer limit, which bounds the memory a
        // strongly scaled label can take.
        px = std::clamp(px, 1, 512);
        auto it = fonts.find(px);
        if (it != fonts.end()) return it->second;
        TTF_Font* font = TTF_OpenFont(fontFile.c_str(), px);
        if (!font)
            engine::Log::Error(std::string("window: cannot open the font at size ") + std::to_string(px) + ": " +
                               TTF_GetError());
        // A failed open is stored as null too, so that size is not tried again and its error is
        // logged once.
        fonts[px] = font;
        return font;
    }

    // The returned pointer leads into the map. DrawLines collects several of them before drawing,
    // which works because an unordered_map keeps its elements in place when it grows, and entries
    // are erased only in DropUnusedTexts, after the items are drawn.
    const Text* TextTexture(const std::string& line, int px) {
        // The size holds no newline, so the first newline in the key ends it and two different
        // pairs cannot share a key. "OK" at 20 pixels has the key 20, newline, OK.
        std::string key = std::to_string(px);
        key.push_back('\n');
        key += line;
        auto it = texts.find(key);
        if (it != texts.end()) {
            it->second.lastUsed = drawCount;
            return it->second.texture ? &it->second : nullptr;
        }
        Text text;
        text.lastUsed = drawCount;
        if (TTF_Font* font = Font(px)) {
            // Rendered in white because the quad's vertex colour multiplies the texture: one
            // texture serves a line in every colour, and fading a label makes no new ones.
            if (SDL_Surface* surface = TTF_RenderUTF8_Blended(font, line.c_str(), SDL_Color{255, 255, 255, 255})) {
                text.texture = SDL_CreateTextureFromSurface(renderer, surface);
                text.w = surface->w;
                text.h = surface->h;
                SDL_FreeSurface(surface);
            }
        }
        // A line that could not be rendered is stored with a null texture, so it is not tried
        // again on each frame while it stays in use.
        auto& stored = texts[key] = text;
        return stored.texture ? &stored : nullptr;
    }

    // The SDL texture of an atlas (PNG bytes), with straight alpha: SDL's software renderer
    // blends only that way, so premultiplied pixels are divided back. Null when it cannot be
    // read (said once in the log).
    SDL_Texture* AtlasTexture(const std::shared_ptr<engine::SpriteSheet>& atlas) {
        if (!atlas || !atlas->texture) return nullptr;
        const engine::Texture* source = atlas->texture.get();
        auto it = images.find(source);
        // The address alone does not prove a match. The weak pointer must still lead to this
        // texture; if it does not, the old SDL texture is destroyed below and a new one is built.
        if (it != images.end() && !it->second.source.expired() && it->second.source.lock().get() == source) {
            it->second.lastUsed = drawCount;
            return it->second.texture;
        }
        if (it != images.end()) {
            SDL_DestroyTexture(it->second.texture);
            images.erase(it);
        }
        Image image;
        image.source = atlas->texture;
        image.lastUsed = drawCount;
        // The stream reads the engine texture's bytes in place, without a copy. The 1 given to
        // IMG_Load_RW makes it close the stream, whether or not the loading works.
        SDL_RWops* rw = SDL_RWFromConstMem(source->bytes.data(), static_cast<int>(source->bytes.size()));
        SDL_Surface* loaded = rw ? IMG_Load_RW(rw, 1) : nullptr;
        SDL_Surface* rgba = loaded ? SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
        if (rgba && atlas->premultipliedAlpha) {
            for (int y = 0; y < rgba->h; ++y) {
                auto* row = static_cast<Uint8*>(rgba->pixels) + y * rgba->pitch;
                for (int x = 0; x < rgba->w; ++x) {
                    Uint8* p = row + x * 4;
                    // Alpha 255 needs no division and alpha 0 allows none. Otherwise a stored 64
                    // at alpha 128 becomes 64 * 255 / 128 = 127. The cap at 255 is for a channel
                    // larger than its alpha, which would not fit the byte.
                    if (p[3] == 0 || p[3] == 255) continue;
                    for (int k = 0; k < 3; ++k) p[k] = static_cast<Uint8>(std::min(255, p[k] * 255 / p[3]));
                }
            }
        }
        if (rgba) image.texture = SDL_CreateTextureFromSurface(renderer, rgba);
        if (image.texture)
            SDL_SetTextureBlendMode(image.texture, SDL_BLENDMODE_BLEND);
        else
            engine::Log::Error("window: cannot draw the texture '" + source->name() + "': " + IMG_GetError());
        // SDL_CreateTextureFromSurface copied the pixels, so both surfaces can go. They are
        // separate objects, since the conversion makes a new surface.
        if (rgba) SDL_FreeSurface(rgba);
        if (loaded) SDL_FreeSurface(loaded);
        // A null texture is cached as well, so a sheet that cannot be decoded is not decoded and
        // logged again on each draw. Once the entry has been dropped, the next use tries afresh.
        return (images[source] = image).texture;
    }

    // Sweeps both caches, atlases as well as texts. Draw calls this on every 60th frame, so a
    // texture whose source is still alive goes between 121 and 180 draws after its last use. An
    // atlas whose engine texture is gone goes at the next sweep, however recently it was drawn.
    void DropUnusedTexts() {
        for (auto it = images.begin(); it != images.end();) {
            if (it->second.source.expired() || drawCount - it->second.lastUsed > kTextKeepFrames) {
                SDL_DestroyTexture(it->second.texture);
                it = images.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = texts.begin(); it != texts.end();) {
            if (drawCount - it->second.lastUsed > kTextKeepFrames) {
                SDL_DestroyTexture(it->second.texture);
                it = texts.erase(it);
            } else {
                ++it;
            }
        }
    }

    // An item without a clip must reset the rectangle, or it would be cut by that of the item
    // before it.
    void SetClip(const DrawItem& item) {
        if (!item.clipped) {
            SDL_RenderSetClipRect(renderer, nullptr);
            return;
        }
        // Rounds outwards, so pixels that are partly inside the region stay visible: 10.4 to 20.2
        // becomes 10 to 21, a width of 11.
        const int x0 = static_cast<int>(std::floor(item.clip.x0)), y0 = static_cast<int>(std::floor(item.clip.y0));
        const int x1 = static_cast<int>(std::ceil(item.clip.x1)), y1 = static_cast<int>(std::ceil(item.clip.y1));
        SDL_Rect rect{x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
        SDL_RenderSetClipRect(renderer, &rect);
    }

    // A textured (or plain) screen-space rectangle through SDL_RenderGeometry.
    void Quad(SDL_Texture* texture, SDL_FRect r, SDL_Color color) {
        // The corners run round the rectangle from the top left, and the two triangles share the
        // diagonal from corner 0 to corner 2. The texture coordinates span the whole texture.
        const SDL_Vertex v[4] = {{{r.x, r.y}, color, {0, 0}},
                                 {{r.x + r.w, r.y}, color, {1, 0}},
                                 {{r.x + r.w, r.y + r.h}, color, {1, 1}},
                                 {{r.x, r.y + r.h}, color, {0, 1}}};
        const int idx[6] = {0, 1, 2, 2, 3, 0};
        SDL_RenderGeometry(renderer, texture, v, 4, idx, 6);
        stats.triangles += 2;
    }

    void DrawWidget(const DrawItem& item) {
        toolkit::Widget* w = item.widget;
        // Refills the widget if it was changed after its own LateUpdate, so the frame shows its
        // present state; an unmarked widget keeps its lists.
        w->UpdateGeometry();
        const toolkit::Geometry& g = w->geometry();
        // A vertex needs a position and a colour, so the shorter list sets the count. The UV list
        // may be shorter: missing entries become (0, 0) below. Under four vertices there is no
        // quad to draw.
        const std::size_t count = std::min({g.verts.size(), g.cols.size()});
        if (count < 4) return;
        SDL_Texture* texture = nullptr;
        bool premultiplied = false;
        // Other widgets keep a null texture, so quads added by their fill or post-fill callback
        // are drawn in plain vertex colours.
        if (auto* sprite = dynamic_cast<toolkit::SpriteWidget*>(w)) {
            texture = AtlasTexture(sprite->atlas());
            premultiplied = sprite->premultipliedAlpha();
        }
        vertices.clear();
        indices.clear();
        const engine::Transform& t = w->transform();
        for (std::size_t i = 0; i < count; ++i) {
            const engine::Vector2 uv = i < g.uvs.size() ? g.uvs[i] : engine::Vector2{};
            // The fill's colours already carry the final alpha (panels included). A
            // premultiplied atlas has premultiplied colours too: divided back like its pixels.
            engine::Color c = g.cols[i];
            if (premultiplied && c.a > 0)
                c = {std::min(c.r / c.a, 1.0f), std::min(c.g / c.a, 1.0f), std::min(c.b / c.a, 1.0f), c.a};
            // The toolkit's UVs have v growing upwards; textures have it growing downwards.
            vertices.push_back({ToScreen(t.TransformPoint(g.verts[i])), ToSdl(c, 1), {uv.x, 1 - uv.y}});
        }
        // Takes whole quads of four vertices and leaves a remainder undrawn: 10 vertices give 2
        // quads, 12 indices and 4 triangles.
        for (std::size_t q = 0; q + 3 < count; q += 4) {
            const int b = static_cast<int>(q);
            indices.insert(indices.end(), {b, b + 1, b + 2, b + 2, b + 3, b});
        }
        SDL_RenderGeometry(renderer, texture, vertices.data(), static_cast<int>(vertices.size()), indices.data(),
                           static_cast<int>(indices.size()));
        stats.triangles += static_cast<int>(indices.size() / 3);
    }

    // Lines of text centred in a screen box, top to bottom, shrunk to fit when `shrink`. The
    // font is opened at `px`, `size` rounded to whole pixels.
    void DrawLines(const std::vector<std::string>& lines, int px, float size, float lineStep, SDL_FRect box, bool shrink,
                   SDL_Color color) {
        // Two passes are needed because the shrink factor depends on the widest line, so all
        // textures must be known before the first is drawn. An empty line is kept as null: it
        // draws nothing but still takes its step in height.
        std::vector<const Text*> textures;
        float widest = 0;
        for (const auto& line : lines) {
            const Text* t = line.empty() ? nullptr : TextTexture(line, px);
            textures.push_back(t);
            if (t) widest = std::max(widest, static_cast<float>(t->w));
        }
        // The steps between the lines plus the height of one: 3 lines with a step of 24 at 20
        // pixels make 2 * 24 + 20 = 68. Counting at least one line keeps the unsigned subtraction
        // from wrapping on an empty list.
        const float total =
            lineStep * static_cast<float>(std::max<std::size_t>(lines.size(), 1) - 1) + static_cast<float>(px);
        // A text at the rounded-up size may exceed its box by as much (and by a pixel of
        // rounding) and is not shrunk for that: shrinking resamples it and drops columns.
        const float slack = size > 0 ? std::max(1.0f, static_cast<float>(px) / size) : 1.0f;
        float factor = 1;
        // At size 10.5, drawn at 11 pixels, the slack is about 1.048, so a box 100 wide takes up
        // to about 105.8 pixels unshrunk. The height is tested with the width's factor already
        // applied and the smaller factor wins: 200 x 60 in a box of 100 x 20 gives 0.5 for the
        // width, and then 20 / 60 = 0.33.
        if (shrink && widest > box.w * slack + 1 && widest > 0) factor = box.w / widest;
        if (shrink && total * factor > box.h * slack + 1 && total > 0) factor = std::min(factor, box.h / total);
        // Centres the block in the box. Text that is too high and not shrunk gives a start above
        // the box and so sticks out equally at both ends.
        float y = box.y + (box.h - total * factor) * 0.5f;
        for (const Text* t : textures) {
            if (t) {
                const float w = static_cast<float>(t->w) * factor, h = static_cast<float>(t->h) * factor;
                // The font's line box is taller than its size: centre it on the line.
                const float top = y + (static_cast<float>(px) - static_cast<float>(t->h)) * 0.5f * factor;
                // On whole pixels: a quad at a half pixel puts every pixel centre on a texel
                // edge, and a GPU's nearest sampling then rounds each triangle of the quad its
                // own way, which shears the glyphs along the diagonal and doubles columns.
                Quad(t->texture, {std::round(box.x + (box.w - w) * 0.5f), std::round(top), w, h}, color);
                ++stats.textLines;
            }
            // Steps on for lines without a texture too, which keeps the blank lines of a text.
            y += lineStep * factor;
        }
    }

    static SDL_FRect ToRect(const ScreenRect& r) { return {r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0}; }

    void DrawLabel(const DrawItem& item) {
        auto* label = static_cast<toolkit::Label*>(item.widget);
        const auto corners = label->worldCorners();
        const ScreenRect box = DrawList::ScreenBox(corners.data(), 4);
        // The vertical scale alone sets the text size, and its absolute value keeps a mirrored
        // label from getting a negative one. Font size 20 with spacing 4 at scale 1.5 gives 30
        // pixels and a line step of 36.
        const float scale = std::fabs(label->transform().lossyScale().y);
        const int px = std::max(1, static_cast<int>(std::lround(static_cast<float>(label->fontSize()) * scale)));
        const float step = static_cast<float>(label->fontSize() + label->spacingY()) * scale;
        const auto overflow = label->overflowMethod();
        // Clamped text keeps its size and is cut at the label's box, within the clip it already
        // had. The item is copied because the list is const, and Draw sets the clip anew for each
        // item, so this one ends with the label.
        if (overflow == toolkit::Overflow::ClampContent) {
            DrawItem clipped = item;
            clipped.clip = item.clipped ? item.clip.Intersect(box) : box;
            clipped.clipped = true;
            SetClip(clipped);
        }
        // The resizing modes shrink too. The toolkit measures text by the fixed-pitch model of
        // TextMetrics, while this window draws with a real font whose lines may come out wider
        // than the box.
        const bool shrink = overflow == toolkit::Overflow::ShrinkContent || overflow == toolkit::Overflow::ResizeHeight ||
                            overflow == toolkit::Overflow::ResizeFreely;
        DrawLines(label->lines(), px, static_cast<float>(label->fontSize()) * scale, step, ToRect(box), shrink,
                  ToSdl(label->color(), item.panelAlpha));
    }

    // The item's widget is the button's caption, so the plate is the caption's screen box grown by
    // a margin on each side: 100 x 30 at scale 1 becomes 128 x 42. The margin scales with the
    // caption.
    void DrawButtonPlate(const DrawItem& item) {
        const auto corners = item.widget->worldCorners();
        ScreenRect box = DrawList::ScreenBox(corners.data(), 4);
        const float scale = std::fabs(item.widget->transform().lossyScale().y);
        const float padX = 14 * scale, padY = 6 * scale;
        const SDL_FRect r{box.x0 - padX, box.y0 - padY, box.x1 - box.x0 + 2 * padX, box.y1 - box.y0 + 2 * padY};
        const float a = item.panelAlpha;
        Quad(nullptr, r, ToSdl({0.22f, 0.36f, 0.56f, 0.95f}, a));
        // The outline takes the renderer's draw colour, not vertex colours, so the panel alpha has
        // to be worked into it here. It fades because Open set the blend mode for such drawing.
        SDL_SetRenderDrawColor(renderer, 140, 180, 230, static_cast<Uint8>(std::lround(255 * std::clamp(a, 0.0f, 1.0f))));
        SDL_RenderDrawRectF(renderer, &r);
    }

    void DrawSkeleton(const DrawItem& item) {
        const skeleton::SkeletonAnimation* s = item.skeleton;
        const engine::Vector3 centre = s->transform().position();
        const float scale = std::fabs(s->transform().lossyScale().y);
        const float w = 280 * scale, h = 120 * scale;
        const SDL_FPoint c = ToScreen(centre);
        const SDL_FRect r{c.x - w / 2, c.y - h / 2, w, h};
        const float a = item.panelAlpha;
        Quad(nullptr, r, ToSdl({0.16f, 0.18f, 0.24f, 1}, a));
        const auto& data = s->skeletonData();
        const skeleton::TrackEntry* track = s->state().GetCurrent(0);
        // The data and the track may both be null: the name then falls back to a fixed word, and
        // the animation's name is left out.
        std::string caption = data ? data->name : std::string("skeleton");
        if (track) caption += "  " + track->animation().name;
        const int px = std::max(1, static_cast<int>(std::lround(26 * scale)));
        // At scale 1 the caption's box runs from 10 to 76 units below the plate's top and the bar
        // from 90 to 100, so the two do not overlap. Shrinking keeps a long name within the plate.
        DrawLines({caption}, px, 26 * scale, static_cast<float>(px), {r.x, r.y + 10 * scale, r.w, r.h * 0.55f}, true,
                  ToSdl({1, 0.85f, 0.45f, 1}, a));
        // A duration of zero would divide by zero, so such an animation gets no bar. The fraction
        // is held to 0 to 1 to keep the fill within its 248 units; half way through, 124 are
        // filled.
        if (track && track->animation().duration > 0) {
            const float f = std::clamp(track->animationTime() / track->animation().duration, 0.0f, 1.0f);
            const SDL_FRect bar{r.x + 16 * scale, r.y + r.h - 30 * scale, (r.w - 32 * scale), 10 * scale};
            Quad(nullptr, bar, ToSdl({0.3f, 0.3f, 0.36f, 1}, a));
            Quad(nullptr, {bar.x, bar.y, bar.w * f, bar.h}, ToSdl({1, 0.85f, 0.45f, 1}, a));
        }
    }
};

// The scroll view a wheel step at the point moves: the one of the widget under the pointer
// (on its object or above it, or the one its DragScrollView names); else, over a gap between
// widgets or over a widget of no scroll view, the one of the topmost clipping panel whose
// region holds the point, unless that panel lies below the widget hit there (a dialog over a
// list keeps the wheel from the list).
static toolkit::ScrollView* WheelTarget(engine::Vector2 point) {
    const auto widgets = toolkit::HitTest::WidgetsAt(point);
    engine::GameObject* object = widgets.empty() ? nullptr : widgets.front()->gameObject();
    for (engine::GameObject* o = object; o; o = o->parent()) {
        // A DragScrollView that names no view does not end the search: the object's own ScrollView
        // is tried next, and then the parent.
        if (auto* drag = o->GetComponent<toolkit::DragScrollView>())
            if (toolkit::ScrollView* view = drag->scrollView()) return view;
        if (auto* view = o->GetComponent<toolkit::ScrollView>()) return view;
    }
    const toolkit::Panel* hitPanel = object ? toolkit::Panel::Find(object) : nullptr;
    // A widget without a panel counts as depth 0, as it does in the order of the DrawList.
    const int hitDepth = hitPanel ? hitPanel->depth : 0;
    for (toolkit::Panel* panel : toolkit::HitTest::ClippingPanelsAt(point)) {
        // Stopping, instead of skipping this panel, relies on the panels coming topmost first:
        // with a widget hit at depth 5, a panel at depth 3 ends the search. Over a gap no widget
        // was hit, and depth does not matter.
        if (object && panel->depth < hitDepth) break;
        if (auto* view = panel->gameObject()->GetComponent<toolkit::ScrollView>()) return view;
    }
    return nullptr;
}

void Window::Wheel(float x, float y) {
    // The target is found at the pointer's last known position, since the wheel's own numbers are
    // steps and not a place.
    toolkit::ScrollView* view = WheelTarget(toolkit::Pointer::position());
    if (!view || !view->isActiveAndEnabled()) return;
    // A step away from the user shows what is above: the content moves down the screen.
    const engine::Vector2 d = view->ScreenToLocalDelta({-x * kWheelStep, y * kWheelStep});
    // Stopped before the step, so that a running spring does not work against the wheel.
    view->DisableSpring();
    view->TryMoveRelative({d.x, d.y, 0});
}

namespace {

// Built with AddressSanitizer: keeps every shared object loaded so far (the OpenGL driver and
// what it needs among them) loaded to the end of the process. Closing the window unloads the
// driver, and what it keeps for good in its own data would then be reported as leaked from code
// no longer mapped, which no suppression can name; kept loaded, it stays reachable.
void KeepLoadedLibrariesForLeakChecks() {
#if defined(BRIMBLE_WINDOW_ASAN)
    std::vector<std::string> paths;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            // Keeps absolute paths and passes over entries without a file path, such as the main
            // program's empty name. Returning 0 lets the walk go on to the next object.
            if (info->dlpi_name && info->dlpi_name[0] == '/')
                static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &paths);
    // RTLD_NOLOAD loads nothing new but finds the object already in memory, and RTLD_NODELETE
    // marks it to stay. The returned handles are not needed, as nothing is to be closed.
    for (const std::string& path : paths) dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}  // namespace

Window::Window(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here and not in the class because destroying the unique_ptr needs the complete Impl,
// which this file alone defines.
Window::~Window() = default;

// Returns null at the first step that fails. The local Impl then goes out of scope and its
// destructor undoes what had been started, which is why each flag is set right after its library
// starts and not before.
std::unique_ptr<Window> Window::Open(const WindowOptions& options, std::string* error) {
    auto fail = [error](const std::string& what) -> std::unique_ptr<Window> {
        if (error) *error = what;
        return nullptr;
    };
    auto impl = std::make_unique<Impl>();
    impl->fontFile = options.fontFile;
    // With the software renderer the window's pixels go straight to the display's own
    // framebuffer; otherwise SDL would put a GL texture behind it, which needs no GPU under
    // Xvfb but loads the GL drivers for nothing.
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    // Set before the video starts, and with default priority, so a value given by the environment
    // or by an earlier hint is kept.
    if (driver && SDL_strcasecmp(driver, "software") == 0)
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return fail(std::string("cannot start SDL's video: ") + SDL_GetError());
    impl->videoInit = true;
    if (TTF_Init() != 0) return fail(std::string("cannot start SDL_ttf: ") + TTF_GetError());
    impl->ttfInit = true;
    if ((IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0) return fail(std::string("cannot start SDL_image: ") + IMG_GetError());
    impl->imgInit = true;
    if (!std::filesystem::is_regular_file(options.fontFile))
        return fail("the font file '" + options.fontFile + "' does not exist");
    // Opening one size now reports an unusable font as an error of Open, before a window appears.
    // The font stays in the cache for text of 20 pixels.
    if (!impl->Font(20)) return fail("cannot open the font file '" + options.fontFile + "': " + TTF_GetError());

    const Uint32 flags =
        SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (options.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
    impl->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    std::max(options.width, 1), std::max(options.height, 1), flags);
    if (!impl->window) return fail(std::string("cannot open the window: ") + SDL_GetError());
    g_windowId = SDL_GetWindowID(impl->window);
    impl->renderer = SDL_CreateRenderer(impl->window, -1, options.vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
    if (!impl->renderer) return fail(std::string("cannot create the renderer: ") + SDL_GetError());
    // Runs once the renderer exists, since the libraries it brings in must already be loaded to be
    // found.
    KeepLoadedLibrariesForLeakChecks();
    SDL_SetRenderDrawBlendMode(impl->renderer, SDL_BLENDMODE_BLEND);
    // Needed before the first frame: the toolkit's layout and the conversion of mouse positions
    // read Screen, and high-density displays may give more pixels than the size asked for.
    impl->UpdateScreenSize();
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(impl->renderer, &info) == 0)
        engine::Log::Info(std::string("window: ") + std::to_string(toolkit::Screen::width) + " x " +
                          std::to_string(toolkit::Screen::height) + ", renderer " + info.name);
    return std::unique_ptr<Window>(new Window(std::move(impl)));
}

int Window::width() const { return toolkit::Screen::width; }
int Window::height() const { return toolkit::Screen::height; }
bool Window::paused() const { return m_impl->paused; }
const DrawStats& Window::stats() const { return m_impl->stats; }

// Empties the queue in order, so a press and a release that arrive in the same frame both reach
// the pointer. The callbacks run inside this loop, on the caller's thread.
void Window::PumpEvents() {
    Impl& d = *m_impl;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button == SDL_BUTTON_LEFT) toolkit::Pointer::Down(d.ToPixels(e.button.x, e.button.y));
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT) toolkit::Pointer::Up(d.ToPixels(e.button.x, e.button.y));
                break;
            case SDL_MOUSEMOTION: toolkit::Pointer::Move(d.ToPixels(e.motion.x, e.motion.y)); break;
            case SDL_MOUSEWHEEL: {
                // SDL marks a reversed wheel as flipped and gives its steps with the opposite
                // sign; turning them back makes both settings look alike to Wheel.
                const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
                Wheel(static_cast<float>(e.wheel.x) * flip, static_cast<float>(e.wheel.y) * flip);
                break;
            }
            case SDL_KEYDOWN:
                // Holding a key down sends repeats, which are dropped so that one press gives one
                // call.
                if (e.key.repeat) break;
                if ((e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) && onKey) onKey(Key::Enter);
                if (e.key.keysym.sym == SDLK_ESCAPE && onKey) onKey(Key::Escape);
                break;
            case SDL_QUIT:
                // The flag is set when a handler is there to be called, so a close that comes
                // before onClose is assigned does not use up the one call.
                if (!d.closed && onClose) {
                    d.closed = true;
                    onClose();
                }
                break;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE:
                        if (!d.closed && onClose) {
                            d.closed = true;
                            onClose();
                        }
                        break;
                    // Sent for changes by the user and by the program alike, so Resize needs no
                    // size update of its own.
                    case SDL_WINDOWEVENT_SIZE_CHANGED: d.UpdateScreenSize(); break;
                    case SDL_WINDOWEVENT_MINIMIZED:
                    case SDL_WINDOWEVENT_HIDDEN:
                    case SDL_WINDOWEVENT_FOCUS_LOST: d.SetPaused(true, onPause); break;
                    case SDL_WINDOWEVENT_RESTORED:
                    case SDL_WINDOWEVENT_SHOWN:
                    case SDL_WINDOWEVENT_FOCUS_GAINED: d.SetPaused(false, onPause); break;
                    default: break;
                }
                break;
            default: break;
        }
    }
}

// Builds the frame without showing it. The stats start at zero here, so between frames stats()
// describes the last one drawn.
void Window::Draw() {
    Impl& d = *m_impl;
    ++d.drawCount;
    d.stats = {};
    SDL_RenderSetClipRect(d.renderer, nullptr);
    SDL_SetRenderDrawColor(d.renderer, 22, 24, 30, 255);
    SDL_RenderClear(d.renderer);
    for (const DrawItem& item : DrawList::Collect()) {
        ++d.stats.items;
        d.SetClip(item);
        switch (item.kind) {
            case DrawItem::Kind::Widget: d.DrawWidget(item); break;
            case DrawItem::Kind::Label: d.DrawLabel(item); break;
            case DrawItem::Kind::ButtonPlate: d.DrawButtonPlate(item); break;
            case DrawItem::Kind::Skeleton: d.DrawSkeleton(item); break;
        }
    }
    // Removes the last item's clip, so nothing drawn later is cut by it.
    SDL_RenderSetClipRect(d.renderer, nullptr);
    // The sweep comes after the items, when no drawing method still holds a pointer into the
    // caches.
    if (d.drawCount % 60 == 0) d.DropUnusedTexts();
}

// Asks SDL alone: width() and height() keep the old values until PumpEvents handles the size
// event.
void Window::Resize(int width, int height) { SDL_SetWindowSize(m_impl->window, std::max(width, 1), std::max(height, 1)); }

void Window::Present() { SDL_RenderPresent(m_impl->renderer); }

// Writes to a temporary file beside the target and then renames it, so a failed write does not
// leave half an image under the final name. On a failure the error tells which step it was.
bool Window::SavePng(const std::string& path, std::string* error) {
    Impl& d = *m_impl;
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(d.renderer, &w, &h);
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) {
        if (error) *error = std::string("cannot make the screenshot's surface: ") + SDL_GetError();
        return false;
    }
    // Surface and read share one pixel format, so the pixels land as the surface expects them, and
    // its pitch covers any padding at the ends of the rows.
    bool ok = SDL_RenderReadPixels(d.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, surface->pixels, surface->pitch) == 0;
    if (!ok && error) *error = std::string("cannot read the frame's pixels: ") + SDL_GetError();
    const std::string temporary = path + ".tmp";
    if (ok && IMG_SavePNG(surface, temporary.c_str()) != 0) {
        ok = false;
        if (error) *error = "cannot write '" + temporary + "': " + IMG_GetError();
    }
    SDL_FreeSurface(surface);
    std::error_code ec;
    if (ok) {
        std::filesystem::rename(temporary, path, ec);
        if (ec) {
            ok = false;
            if (error) *error = "cannot rename '" + temporary + "' to '" + path + "': " + ec.message();
        }
    }
    // The temporary file may not exist if reading the pixels failed. The error code overload keeps
    // that from throwing, and its result is not looked at.
    if (!ok) std::filesystem::remove(temporary, ec);
    return ok;
}

// Puts the event into SDL's queue, so it takes effect at the next PumpEvents by the same path as
// real input. Mouse positions are in window coordinates and pass through ToPixels; for Wheel, x
// and y are steps, and a MouseMove injected before it chooses the place.
void Window::Inject(Synthetic kind, int x, int y) {
    // Zeroed, so that fields not set below hold what PumpEvents expects: a key that is not a
    // repeat and a wheel that is not flipped.
    SDL_Event e{};
    switch (kind) {
        case Synthetic::MouseDown:
        case Synthetic::MouseUp:
            e.type = kind == Synthetic::MouseDown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            e.button.windowID = g_windowId;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = kind == Synthetic::MouseDown ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = 1;
            e.button.x = x;
            e.button.y = y;
            break;
        case Synthetic::MouseMove:
            e.type = SDL_MOUSEMOTION;
            e.motion.windowID = g_windowId;
            e.motion.x = x;
            e.motion.y = y;
            break;
        case Synthetic::KeyEnter:
        case Synthetic::KeyEscape:
            e.type = SDL_KEYDOWN;
            e.key.windowID = g_windowId;
            e.key.state = SDL_PRESSED;
            e.key.keysym.sym = kind == Synthetic::KeyEnter ? SDLK_RETURN : SDLK_ESCAPE;
            break;
        case Synthetic::Wheel:
            e.type = SDL_MOUSEWHEEL;
            e.wheel.windowID = g_windowId;
            e.wheel.x = x;
            e.wheel.y = y;
            break;
        case Synthetic::Close:
        case Synthetic::Minimise:
        case Synthetic::Restore:
            e.type = SDL_WINDOWEVENT;
            e.window.windowID = g_windowId;
            // Sends just the notice: Minimise pauses and Restore resumes through PumpEvents, while
            // the real window stays as it is.
            e.window.event = kind == Synthetic::Close      ? SDL_WINDOWEVENT_CLOSE
                             : kind == Synthetic::Minimise ? SDL_WINDOWEVENT_MINIMIZED
                                                           : SDL_WINDOWEVENT_RESTORED;
            break;
    }
    SDL_PushEvent(&e);
}

}  // namespace brimble::window

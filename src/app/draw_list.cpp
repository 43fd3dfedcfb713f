#include "app/draw_list.h"

#include <algorithm>
#include <unordered_map>

namespace hv::app {

namespace {

uint32_t PackColor(SDL_Color c) {
  return static_cast<uint32_t>(c.r) << 24 | static_cast<uint32_t>(c.g) << 16 |
         static_cast<uint32_t>(c.b) << 8 | c.a;
}

bool SameRect(const SDL_Rect& a, const SDL_Rect& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// The list that drew last on each output: an output another list drew on since holds that list's
// frame, not this one's.
std::unordered_map<SDL_Renderer*, const DrawList*>& LastDrawers() {
  static std::unordered_map<SDL_Renderer*, const DrawList*> drawers;
  return drawers;
}

}  // namespace

DrawList::~DrawList() {
  for (auto it = LastDrawers().begin(); it != LastDrawers().end();) {
    it = it->second == this ? LastDrawers().erase(it) : std::next(it);
  }
}

bool DrawList::Op::operator==(const Op& o) const {
  return kind == o.kind && blend == o.blend && PackColor(color) == PackColor(o.color) &&
         SameRect(rect, o.rect) && serial == o.serial && angle == o.angle;
}

void DrawList::Clip(const SDL_Rect* rect) {
  Op op;
  op.kind = rect ? Op::Kind::Clip : Op::Kind::NoClip;
  if (rect) op.rect = *rect;
  ops_.push_back(op);
}

void DrawList::Clear(SDL_Color color) {
  Op op;
  op.kind = Op::Kind::Clear;
  op.color = color;
  ops_.push_back(op);
}

void DrawList::Fill(const SDL_Rect& rect, SDL_Color color, SDL_BlendMode blend) {
  Op op;
  op.kind = Op::Kind::Fill;
  op.rect = rect;
  op.color = color;
  op.blend = blend;
  ops_.push_back(op);
}

void DrawList::Copy(SDL_Texture* texture, uint64_t serial, bool opaque, const SDL_Rect& dest, SDL_Color tint,
                    double angle) {
  Op op;
  op.kind = Op::Kind::Copy;
  op.rect = dest;
  op.serial = serial;
  op.texture = texture;
  op.color = tint;
  op.angle = angle;
  op.opaque = opaque && tint.a == 255 && angle == 0;
  ops_.push_back(op);
}

bool DrawList::Flush(SDL_Renderer* renderer, int outputW, int outputH, bool redraw) {
  if (!redraw && ops_ == shown_) return false;
  const SDL_Rect output{0, 0, outputW, outputH};
  updated_.clear();
  if (outputKeeps_ && !whole_) {
    // Redraw the changed parts where the shown frame is, when it is all there.
    std::vector<SDL_Rect> areas;
    const bool same = outputDrawn_ && canvasW_ == outputW && canvasH_ == outputH && canvasOf_ == renderer &&
                      LastDrawers()[renderer] == this;
    LastDrawers()[renderer] = this;
    if (!redraw && same && Changes(output, areas)) {
      for (const SDL_Rect& area : areas) Draw(renderer, output, &area);
      updated_ = std::move(areas);
    } else {
      Draw(renderer, output, nullptr);
    }
    canvasW_ = outputW;
    canvasH_ = outputH;
    canvasOf_ = renderer;
    outputDrawn_ = true;
    shown_.swap(ops_);
    return true;
  }
  // The canvas: made once for the output's size, and drawn whole when it is new.
  bool whole = redraw || whole_;
  if (!whole_ && (!canvas_ || canvasW_ != outputW || canvasH_ != outputH || canvasOf_ != renderer)) {
    canvas_.reset();
    if (SDL_RenderTargetSupported(renderer) && outputW > 0 && outputH > 0) {
      canvas_.reset(
          SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, outputW, outputH));
    }
    canvasW_ = outputW;
    canvasH_ = outputH;
    canvasOf_ = renderer;
    whole = true;
  }
  SDL_Texture* canvas = whole_ ? nullptr : canvas_.get();
  std::vector<SDL_Rect> areas;
  if (!whole && !Changes(output, areas)) whole = true;
  if (canvas && SDL_SetRenderTarget(renderer, canvas) != 0) canvas = nullptr;
  if (!canvas || whole) {
    Draw(renderer, output, nullptr);
  } else {
    for (const SDL_Rect& area : areas) Draw(renderer, output, &area);
  }
  if (canvas) {
    SDL_SetRenderTarget(renderer, nullptr);
    SDL_RenderSetClipRect(renderer, nullptr);
    SDL_SetTextureBlendMode(canvas, SDL_BLENDMODE_NONE);
    SDL_RenderCopy(renderer, canvas, nullptr, nullptr);
  }
  shown_.swap(ops_);
  return true;
}

std::vector<DrawList::Placed> DrawList::Place(const std::vector<Op>& ops, const SDL_Rect& output) {
  std::vector<Placed> placed(ops.size());
  SDL_Rect clip = output;
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    if (op.kind == Op::Kind::Clip) clip = op.rect;
    if (op.kind == Op::Kind::NoClip) clip = output;
    if (op.kind == Op::Kind::Clear) placed[i] = {output, true};
    if (op.kind == Op::Kind::Fill || op.kind == Op::Kind::Copy) {
      SDL_Rect area{0, 0, 0, 0};
      SDL_Rect bounds = op.rect;
      if (op.angle != 0) {
        // A turned picture reaches out to its diagonal.
        const int grow = (std::max(op.rect.w, op.rect.h) + 1) / 2;
        bounds = {op.rect.x - grow / 2, op.rect.y - grow / 2, op.rect.w + grow, op.rect.h + grow};
      }
      const bool draws = SDL_IntersectRect(&bounds, &clip, &area) == SDL_TRUE;
      placed[i] = {area, draws};
    }
  }
  return placed;
}

bool DrawList::Changes(const SDL_Rect& output, std::vector<SDL_Rect>& areas) const {
  // The ops alike at both ends; of those between, each changed op's old and new places.
  const size_t oldN = shown_.size(), newN = ops_.size();
  size_t prefix = 0;
  while (prefix < oldN && prefix < newN && shown_[prefix] == ops_[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < oldN - prefix && suffix < newN - prefix &&
         shown_[oldN - 1 - suffix] == ops_[newN - 1 - suffix])
    ++suffix;
  // Between the alike ends, every op that draws changed or moved: its old and new places. A clip
  // that changed there may move the places of the alike ops after it: those that now show elsewhere
  // add both places too. Outside those places the same ops touch each pixel in the same order, so it
  // shows as it did (a coin added or gone beside a counter's new label, chiefly).
  const std::vector<Placed> was = Place(shown_, output), is = Place(ops_, output);
  auto samePlace = [](const Placed& a, const Placed& b) {
    return a.draws == b.draws && (!a.draws || SDL_RectEquals(&a.area, &b.area));
  };
  std::vector<SDL_Rect> changed;
  auto add = [&changed](const Placed& p) {
    if (p.draws) changed.push_back(p.area);
  };
  // Lists of one length pair their ops by place, so an op alike in both is left where it is.
  const bool paired = oldN == newN;
  for (size_t i = prefix; i < std::max(oldN, newN) - suffix; ++i) {
    if (paired && shown_[i] == ops_[i] && samePlace(was[i], is[i])) continue;
    if (i < oldN - suffix) add(was[i]);
    if (i < newN - suffix) add(is[i]);
  }
  for (size_t k = 0; k < suffix; ++k) {
    const Placed &before = was[oldN - 1 - k], &now = is[newN - 1 - k];
    if (samePlace(before, now)) continue;
    add(before);
    add(now);
  }
  // Overlapping places become one; a few places at most, or the whole frame is simpler.
  bool merged = true;
  while (merged) {
    merged = false;
    for (size_t i = 0; i < changed.size() && !merged; ++i) {
      for (size_t j = i + 1; j < changed.size(); ++j) {
        if (SDL_HasIntersection(&changed[i], &changed[j])) {
          SDL_UnionRect(&changed[i], &changed[j], &changed[i]);
          changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
          break;
        }
      }
    }
  }
  if (changed.size() > 8) return false;
  int64_t area = 0;
  for (const SDL_Rect& r : changed) area += static_cast<int64_t>(r.w) * r.h;
  if (area * 2 > static_cast<int64_t>(output.w) * output.h) return false;
  areas = std::move(changed);
  return true;
}

void DrawList::Draw(SDL_Renderer* renderer, const SDL_Rect& output, const SDL_Rect* area) const {
  // What a picture without a see-through pixel covers needs no drawing before it (the letterbox
  // colour and the canvas colour under the farm's background, chiefly).
  const SDL_Rect bounds = area ? *area : output;
  SDL_Rect clip = output;
  SDL_Rect covered{0, 0, 0, 0};
  size_t cover = 0;
  for (size_t i = 0; i < ops_.size(); ++i) {
    const Op& op = ops_[i];
    if (op.kind == Op::Kind::Clip) clip = op.rect;
    if (op.kind == Op::Kind::NoClip) clip = output;
    SDL_Rect inside, shown;
    if (op.kind == Op::Kind::Copy && op.opaque && SDL_IntersectRect(&clip, &bounds, &inside) &&
        SDL_IntersectRect(&op.rect, &inside, &shown) && SDL_RectEquals(&shown, &inside)) {
      cover = i;
      covered = shown;
    }
  }
  // Every op is drawn inside its own clip and, when redrawing a part, inside that part.
  auto setClip = [&](const SDL_Rect& want) {
    SDL_Rect both;
    if (!SDL_IntersectRect(&want, &bounds, &both)) both = {bounds.x, bounds.y, 0, 0};
    SDL_RenderSetClipRect(renderer, &both);
  };
  clip = output;
  setClip(output);
  for (size_t i = 0; i < ops_.size(); ++i) {
    const Op& op = ops_[i];
    if (op.kind == Op::Kind::Clip) clip = op.rect;
    if (op.kind == Op::Kind::NoClip) clip = output;
    SDL_Rect shows = bounds;
    if (op.kind == Op::Kind::Fill || op.kind == Op::Kind::Copy) {
      SDL_Rect inClip;
      const SDL_Rect reach = op.angle != 0 ? bounds : op.rect;
      if (!SDL_IntersectRect(&reach, &clip, &inClip) || !SDL_IntersectRect(&inClip, &bounds, &shows))
        continue;
    }
    if (i < cover && op.kind != Op::Kind::Clip && op.kind != Op::Kind::NoClip) {
      SDL_Rect under;
      if (SDL_IntersectRect(&shows, &covered, &under) && SDL_RectEquals(&under, &shows)) continue;
    }
    switch (op.kind) {
      case Op::Kind::Clip:
      case Op::Kind::NoClip:
        setClip(clip);
        break;
      case Op::Kind::Clear:
        // Clearing ignores the clip: a part is cleared by filling it.
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(renderer, op.color.r, op.color.g, op.color.b, op.color.a);
        if (area) {
          SDL_RenderFillRect(renderer, &bounds);
        } else {
          SDL_RenderClear(renderer);
        }
        break;
      case Op::Kind::Fill:
        SDL_SetRenderDrawBlendMode(renderer, op.blend);
        SDL_SetRenderDrawColor(renderer, op.color.r, op.color.g, op.color.b, op.color.a);
        SDL_RenderFillRect(renderer, &op.rect);
        break;
      case Op::Kind::Copy:
        if (op.angle != 0) {
          SDL_RenderCopyEx(renderer, op.texture, nullptr, &op.rect, op.angle, nullptr, SDL_FLIP_NONE);
        } else if (PackColor(op.color) == 0xffffffffu) {
          SDL_RenderCopy(renderer, op.texture, nullptr, &op.rect);
        } else {
          // A tinted copy; the picture is left untinted for its other uses.
          SDL_SetTextureColorMod(op.texture, op.color.r, op.color.g, op.color.b);
          SDL_SetTextureAlphaMod(op.texture, op.color.a);
          SDL_BlendMode mode = SDL_BLENDMODE_NONE;
          SDL_GetTextureBlendMode(op.texture, &mode);
          if (op.color.a != 255) SDL_SetTextureBlendMode(op.texture, SDL_BLENDMODE_BLEND);
          SDL_RenderCopy(renderer, op.texture, nullptr, &op.rect);
          SDL_SetTextureBlendMode(op.texture, mode);
          SDL_SetTextureColorMod(op.texture, 255, 255, 255);
          SDL_SetTextureAlphaMod(op.texture, 255);
        }
        break;
    }
  }
  SDL_RenderSetClipRect(renderer, nullptr);
}

}  // namespace hv::app

#include "app/draw_list.h"

namespace hv::app {

namespace {

uint32_t PackColor(SDL_Color c) {
  return static_cast<uint32_t>(c.r) << 24 | static_cast<uint32_t>(c.g) << 16 |
         static_cast<uint32_t>(c.b) << 8 | c.a;
}

bool SameRect(const SDL_Rect& a, const SDL_Rect& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

}  // namespace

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
  // What a picture without a see-through pixel covers needs no drawing before it (the letterbox
  // colour and the canvas colour under the farm's background, chiefly).
  const SDL_Rect output{0, 0, outputW, outputH};
  SDL_Rect clip = output;
  SDL_Rect covered{0, 0, 0, 0};
  size_t cover = 0;
  for (size_t i = 0; i < ops_.size(); ++i) {
    const Op& op = ops_[i];
    if (op.kind == Op::Kind::Clip) clip = op.rect;
    if (op.kind == Op::Kind::NoClip) clip = output;
    SDL_Rect area;
    if (op.kind == Op::Kind::Copy && op.opaque && SDL_IntersectRect(&op.rect, &clip, &area) &&
        SDL_RectEquals(&area, &clip)) {
      cover = i;
      covered = area;
    }
  }
  clip = output;
  for (size_t i = 0; i < ops_.size(); ++i) {
    const Op& op = ops_[i];
    if (op.kind == Op::Kind::Clip) clip = op.rect;
    if (op.kind == Op::Kind::NoClip) clip = output;
    if (i < cover) {
      SDL_Rect area = output;
      if (op.kind == Op::Kind::Fill || op.kind == Op::Kind::Copy) {
        if (!SDL_IntersectRect(&op.rect, &clip, &area)) continue;  // draws nothing
      }
      SDL_Rect outside;
      if (op.kind != Op::Kind::Clip && op.kind != Op::Kind::NoClip &&
          SDL_IntersectRect(&area, &covered, &outside) && SDL_RectEquals(&outside, &area)) {
        continue;
      }
    }
    switch (op.kind) {
      case Op::Kind::Clip:
        SDL_RenderSetClipRect(renderer, &op.rect);
        break;
      case Op::Kind::NoClip:
        SDL_RenderSetClipRect(renderer, nullptr);
        break;
      case Op::Kind::Clear:
        SDL_SetRenderDrawColor(renderer, op.color.r, op.color.g, op.color.b, op.color.a);
        SDL_RenderClear(renderer);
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
  shown_.swap(ops_);
  return true;
}

}  // namespace hv::app

const std = @import("std");

const Point = struct {
    x: i32,
    y: i32,
};

const Color = enum { red, green };

fn add(a: Point, b: Point) Point {
    return .{ .x = a.x + b.x, .y = a.y + b.y };
}

test "add" {
    const p = add(.{ .x = 1, .y = 2 }, .{ .x = 3, .y = 4 });
    try std.testing.expectEqual(@as(i32, 4), p.x);
}

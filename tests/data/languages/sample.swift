import Foundation

protocol Shape {
    func area() -> Double
}

class Circle: Shape {
    let radius: Double

    init(radius: Double) {
        self.radius = radius
    }

    func area() -> Double {
        return Double.pi * radius * radius
    }
}

func describe(_ shape: Shape) -> String {
    return "area \(shape.area())"
}
